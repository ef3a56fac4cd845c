// The port box against a made-up sysfs tree: entries that say what a port is while only its
// path goes on, a list that opens wide and follows adapters while the text typed stays, a path
// shown by its end, the reason beside "Select COM port", and the step text kept clear of the
// box at a large font.
#include "tests/app/AppSupport.h"

#include "app/UPortBox.h"
#include "tests/support/FakeSerialPorts.h"
#include "tests/support/Pty.h"

#include <QAbstractItemView>

#include <grp.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

const std::string kById = "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
// The port box's place: inside the second step panel, ending where the form's design ends it.
constexpr QRect kPortBoxRect(309, 6, 120, 21);

korvo::app::TPortEdit* PortEdit(QComboBox* box) {
    return dynamic_cast<korvo::app::TPortEdit*>(box->lineEdit());
}

class PortBox : public ::testing::Test {
  protected:
    void SetUp() override {
        image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
        tree.AddUsb("ttyUSB0", {"FT232R USB UART", "FTDI", "A1B2C3"}, adapter.DevicePath(), kById);
        tree.AddPlatform("ttyS0", 4, true);
    }
    // The program with its port box on the tree, in the port step.
    void Start(Program& program) {
        program.Form().PortBox->SetRoots(tree.Roots());
        ASSERT_TRUE(program.WaitState(stSwitches));
        program.Click(program.Form().ButDalej);
        ASSERT_EQ(program.State(), stPort);
    }
    static std::vector<QString> Entries(QComboBox* box) {
        std::vector<QString> entries;
        for (int i = 0; i < box->count(); ++i)
            entries.push_back(box->itemText(i));
        return entries;
    }

    TempDir dir;
    std::string image;
    Boxes boxes;
    testsupport::Pty adapter;
    testsupport::FakeSerialPorts tree;
};

TEST_F(PortBox, EntriesDescribeThePortButOnlyThePathGoesOn) {
    Program program({"P=" + image});
    ASSERT_NO_FATAL_FAILURE(Start(program));
    TForm1& form = program.Form();
    QComboBox* box = form.ComboBox1;
    const QString path = QString::fromStdString(tree.Node("ttyUSB0"));
    const QString entry =
        path + " — FT232R USB UART (FTDI), by-id: " + QString::fromStdString(kById);
    ASSERT_EQ(Entries(box),
              (std::vector<QString>{QString::fromStdString(tree.Node("ttyS0")) + " — serial8250",
                                    entry}));
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->currentText(), "---");

    // The list opens as wide as its longest entry; the box keeps its size.
    box->showPopup();
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    EXPECT_GE(view->viewport()->width(), view->sizeHintForColumn(0));
    EXPECT_EQ(box->geometry(), kPortBoxRect);

    // A pick from the list: the path alone into the edit text, its tooltip and the port.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(box->model()->index(1, 0)).center());
    ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
    EXPECT_EQ(box->currentText(), path);
    EXPECT_EQ(box->toolTip(), path);
    EXPECT_EQ(box->lineEdit()->cursorPosition(), path.size()); // a long path shows its end
    EXPECT_EQ(form.FPortName, path.toStdString());
    // Picking it again changes no index; the text still becomes the path alone.
    box->setEditText(QStringLiteral("/tmp/other"));
    emit box->activated(1);
    EXPECT_EQ(box->currentText(), path);

    program.Click(form.ButDalej);
    EXPECT_TRUE(boxes.Messages.empty());
    EXPECT_EQ(program.State(), stIdentify);
    EXPECT_EQ(DataMod->Comm.DeviceName(), path.toStdString());
    EXPECT_TRUE(DataMod->Comm.IsOpen());
    program.Click(form.ButStop);
}

// Completion offers the path alone; the line edit wires its completer when it gets the focus.
TEST_F(PortBox, CompletionGivesThePath) {
    Program program({"P=" + image});
    ASSERT_NO_FATAL_FAILURE(Start(program));
    TForm1& form = program.Form();
    QComboBox* box = form.ComboBox1;
    form.show();
    form.activateWindow();
    box->lineEdit()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return box->lineEdit()->hasFocus(); }));
    const std::string path = tree.Node("ttyUSB0");
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QString::fromStdString(path.substr(0, path.size() - 3)));
    EXPECT_EQ(box->currentText().toStdString(), path);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box->currentText().toStdString(), path);
    EXPECT_EQ(box->toolTip().toStdString(), path);
    EXPECT_EQ(box->lineEdit()->cursorPosition(), static_cast<int>(path.size()));
}

// The usual port paths show whole, from start-up's C= too; a longer one, typed or picked, shows
// its end behind "…" once the box is left, and whole while it is edited. The form keeps its
// size and its places.
TEST_F(PortBox, ShowsThePortByItsEnd) {
    Program program({"P=" + image, "C=3"});
    TForm1& form = program.Form();
    form.show();
    QComboBox* box = form.ComboBox1;
    korvo::app::TPortEdit* edit = PortEdit(box);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->ShownText(), "/dev/ttyS2");
    ASSERT_NO_FATAL_FAILURE(Start(program));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->geometry(), kPortBoxRect);
    EXPECT_TRUE(form.PanelRS232->rect().contains(box->geometry()));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()); // not sizeable

    for (const QString path : {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyS0"}) {
        form.PortBox->SetText(path);
        EXPECT_EQ(edit->ShownText(), path);
    }

    // Typed: whole while being edited, its cursor (and so its view) at the end.
    const QString byId = "/dev/serial/by-id/" + QString::fromStdString(kById);
    form.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(WaitFor([&] { return edit->hasFocus(); }));
    edit->clear();
    QTest::keyClicks(edit, byId);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(box->currentText(), byId);
    EXPECT_EQ(edit->ShownText(), byId);
    EXPECT_EQ(edit->cursorPosition(), byId.size());
    edit->grab(); // painting scrolls the view to the cursor
    EXPECT_LT(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), edit->width());
    form.ButStop->setFocus();
    ASSERT_TRUE(WaitFor([&] { return !edit->hasFocus(); }));
    const auto showsEnd = [&](const QString& whole, const QString& end) {
        const QString shown = edit->ShownText();
        EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(whole.endsWith(shown.mid(1))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(end)) << shown.toStdString();
        EXPECT_GE(shown.size(), 10) << shown.toStdString();
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(shown), edit->width());
        EXPECT_FALSE(edit->grab().isNull()); // painted as shown
    };
    showsEnd(byId, "-if00-port0");
    EXPECT_EQ(box->currentText(), byId);
    EXPECT_EQ(box->toolTip(), byId);

    // Picked: the made-up adapter's node lies deep in a temporary folder.
    emit box->activated(1);
    const QString node = QString::fromStdString(tree.Node("ttyUSB0"));
    ASSERT_EQ(box->currentText(), node);
    showsEnd(node, "/dev/ttyUSB0");
    program.Click(form.ButStop);
}

// Adapters plugged in and pulled out show up within a tick or two of the 300 ms timer, while
// the text the user is typing stays as it is; an unchanged system leaves the list alone, and
// outside the port step nobody looks.
TEST_F(PortBox, ListFollowsAdaptersWhileTheTypedTextStays) {
    Program program({"P=" + image});
    ASSERT_NO_FATAL_FAILURE(Start(program));
    QComboBox* box = program.Form().ComboBox1;
    int inserted = 0;
    QObject::connect(box->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("/dev/ttyAC"));
    box->lineEdit()->setCursorPosition(5);

    tree.AddUsb("ttyACM0", {"Korvo Programmer", "Korvo", "", "cdc_acm", "1-5"});
    ASSERT_TRUE(WaitFor([&] { return box->count() == 3; }));
    EXPECT_EQ(box->itemText(0),
              QString::fromStdString(tree.Node("ttyACM0")) + " — Korvo Programmer (Korvo)");
    EXPECT_EQ(box->currentText(), "/dev/ttyAC");
    EXPECT_EQ(box->lineEdit()->cursorPosition(), 5);
    EXPECT_EQ(box->currentIndex(), -1);

    tree.Remove("ttyUSB0");
    ASSERT_TRUE(WaitFor([&] { return box->count() == 2; }));
    EXPECT_EQ(box->currentText(), "/dev/ttyAC");

    inserted = 0;
    Pump(1s);
    EXPECT_EQ(inserted, 0);

    program.Click(program.Form().ButStop);
    ASSERT_TRUE(program.WaitState(stSwitches));
    tree.AddUsb("ttyUSB3", {"Late", "", "", "pl2303", "1-6"});
    Pump(1s);
    EXPECT_EQ(box->count(), 2);
    EXPECT_TRUE(boxes.Messages.empty());
}

// Root opens any file, so the case needs another user: app_permission runs it as nobody. The
// hint names the group the device lets in, where there is one.
TEST(PortMessage, PermissionDeniedSaysHowToGetIt) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any file; CTest's app_permission runs this as nobody";
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    testsupport::Pty pty;
    struct stat device {};
    ASSERT_EQ(stat(pty.DevicePath().c_str(), &device), 0);
    const group* owner = getgrgid(device.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::pair<mode_t, std::string> cases[] = {
        {0060, std::string("add the user to the ") + owner->gr_name + " group and log in again"},
        {0, "its permissions let no group open it; ask the administrator"},
    };
    for (const auto& [mode, hint] : cases) {
        SCOPED_TRACE(mode);
        Boxes boxes;
        ASSERT_EQ(chmod(pty.DevicePath().c_str(), mode), 0);
        Program program({"P=" + image});
        ASSERT_NO_FATAL_FAILURE(program.ChoosePort(pty.DevicePath()));
        EXPECT_EQ(program.State(), stPort);
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"Select COM port\rpermission denied; " +
                                                           hint + " (Permission denied)"});
    }
}

// The second step's text ends before the port box at every font, cut short only when it cannot
// fit; the form's places and sizes stay.
TEST(StepText, StaysClearOfThePortBox) {
    Program program;
    TForm1& form = program.Form();
    form.show();
    QLabel* panel = form.PanelRS232;
    const QString full = QStringLiteral("Connect RS232 wire to PC and Korvo module");
    for (const int pixels : {11, 14, 18, 24}) {
        SCOPED_TRACE(pixels);
        // The step panels keep a font of their own (bold), so the size is set on the panel.
        QFont font = panel->font();
        font.setPixelSize(pixels);
        panel->setFont(font);
        Pump(50ms);
        const QFontMetrics metrics = panel->fontMetrics();
        const QRect text =
            QStyle::alignedRect(Qt::LeftToRight, panel->alignment(),
                                QSize(metrics.horizontalAdvance(panel->text()), metrics.height()),
                                panel->contentsRect());
        EXPECT_LT(text.right(), form.ComboBox1->x());
        EXPECT_EQ(form.ComboBox1->geometry(), kPortBoxRect);
        EXPECT_EQ(panel->height(), 33);
        if (metrics.horizontalAdvance(full) <= panel->contentsRect().width()) {
            EXPECT_EQ(panel->text(), full);
            EXPECT_TRUE(panel->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(panel->text().endsWith(QChar(0x2026))) << panel->text().toStdString();
            EXPECT_TRUE(full.startsWith(panel->text().chopped(1)));
            EXPECT_EQ(panel->toolTip(), full);
        }
        if (pixels == 11) {
            EXPECT_EQ(panel->text(), full); // the form's own font fits
        }
    }
    EXPECT_FALSE(form.windowIcon().isNull());
}

} // namespace
