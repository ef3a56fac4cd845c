// The traffic log window: its layout, and LogLine's rules (only while showing, in call order,
// from any thread).
#include "windows/ULog.h"
#include "windows/qt/ULogQt.h"

#include "tests/protocol/ProtocolSupport.h"

#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <thread>

using namespace protocoltest;

namespace {

// A maximumBlockCount of 0 means no limit in Qt, so old lines are never dropped from the memo. Its
// geometry is compared only after show(), because Qt holds back a hidden widget's resize and
// layout events.
TEST(LogWindow, IsTheFormsPlainEditableMemo) {
    TForm2Qt form;
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form2"));
    EXPECT_EQ(form.pos(), QPoint(123, 167));
    EXPECT_EQ(form.size(), QSize(672, 447));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->maximumBlockCount(), 0);
    form.show();
    EXPECT_EQ(form.Memo1->geometry(), form.rect());
}

TEST(LogWindow, RecordsOnlyWhileShowingAndKeepsItsTextWhenClosed) {
    TForm2Qt form;
    // LogLine finds its window through this global, so the form is assigned while still hidden:
    // the next line must be dropped for not showing, not for want of a window.
    Form2 = &form;
    LogLine("before the first show");
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());

    form.show();
    LogLine("one");
    LogLine("");
    LogLine("two");
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    LogLine("while closed");
    form.show();
    LogLine("three");
    // The empty call leaves a blank line, hence the two newlines after "one". Neither line logged
    // while hidden turns up later, and close() followed by show() keeps the earlier text.
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("one\n\ntwo\nthree"));
    Form2 = nullptr;
    LogLine("no window at all"); // must not crash
}

TEST(LogWindow, LinesFromOtherThreadsKeepTheOrderOfTheCalls) {
    ShownLog log;
    constexpr int kLines = 200;
    bool done = false;
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i)
            LogLine("worker " + std::to_string(i));
        // Set after the worker's last LogLine, so the wait below cannot end before all 200 calls
        // were made.
        platform::Synchronize([&] { done = true; });
    });
    // The main thread logs too while the worker's lines arrive.
    int own = 0;
    ASSERT_TRUE(WaitFor([&] {
        LogLine("main " + std::to_string(own++));
        return done;
    }));
    worker.join();

    // The two threads may interleave freely, but each one's numbers must run from 0 without a gap:
    // "worker 0, main 0, main 1, worker 1" passes, "worker 1" ahead of "worker 0" does not.
    int nextWorker = 0;
    int nextMain = 0;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("worker ", 0) == 0)
            EXPECT_EQ(line, "worker " + std::to_string(nextWorker++));
        else
            EXPECT_EQ(line, "main " + std::to_string(nextMain++));
    }
    // The loop alone would accept a log cut short; the totals catch lines missing at the end.
    EXPECT_EQ(nextWorker, kLines);
    EXPECT_EQ(nextMain, own);
}

TEST(LogWindow, DestroyedWindowIsNoLongerTheLog) {
    auto* form = new TForm2Qt;
    Form2 = form;
    delete form;
    // Deleting the form must clear the global, or the next LogLine would follow a dangling
    // pointer.
    EXPECT_EQ(Form2, nullptr);
    LogLine("after the window has gone");
}

} // namespace
