// Helpers shared by the protocol tests: a stand-in for the sequencer that records what the reply
// matcher does to it, a log window that is showing, and a wait that serves the main thread.
#pragma once

#include "platform/Platform.h"
#include "protocol/UDataMod.h"
#include "protocol/UStates.h"
#include "tests/support/WaitFor.h"
#include "tools/UTools.h"
#include "windows/ULog.h"
#include "windows/qt/ULogQt.h"
#include "wire/Record.h"

#include <QPlainTextEdit>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace protocoltest {

// The sequencer as the reply matcher sees it; the main thread only.
class FakeSequencer : public TSequencerLink {
  public:
    std::uint8_t State = stReset;
    std::vector<std::uint8_t> Transitions;
    std::vector<ByteString> VersionReplies;

    std::uint8_t GetState() override { return State; }
    void SetState(std::uint8_t state) override {
        State = state;
        Transitions.push_back(state);
    }
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) override {
        VersionReplies.emplace_back(reply, reply + count);
    }
};

// A log window that is the program's Form2 and is showing for the lifetime of the object; a data
// module logs there once its OnLogLine is LogLine.
class ShownLog {
  public:
    ShownLog() {
        Form2 = &Form;
        Form.show();
    }
    ~ShownLog() { Form2 = nullptr; }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const QString text = Form.Memo1->toPlainText();
        if (text.isEmpty())
            return lines;
        for (const QString& line : text.split(QLatin1Char('\n')))
            lines.push_back(line.toStdString());
        return lines;
    }
    void Clear() { Form.Memo1->clear(); }

    TForm2Qt Form;
};

using testsupport::WaitFor;

// A plain reply: FF FF 00 n body... checksum, where n counts the body and the checksum.
inline ByteString PlainReply(const ByteString& body) {
    ByteString frame(4 + body.size() + 1, 0x00);
    frame[0] = frame[1] = 0xFF;
    frame[3] = static_cast<std::uint8_t>(body.size() + 1);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    frame.back() = ByteSum(frame.data(), static_cast<std::uint16_t>(frame.size()));
    return frame;
}

inline ByteString Concat(std::initializer_list<ByteString> parts) {
    ByteString all;
    for (const ByteString& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A record as the image holds it: a body scrambled under the record's own key.
inline TLDane MakeRecord(std::uint16_t key, const ByteString& plainBody) {
    TBlock block{};
    TextToBlock(plainBody, block);
    Scramble(block, block, 0, static_cast<std::int32_t>(plainBody.size()) - 1, key);
    TLDane record;
    record.Key = key;
    record.Length = static_cast<std::uint16_t>(plainBody.size());
    record.Scrambled = BlockToText(block, record.Length - 1);
    return record;
}

// Makes records the ones dm sends while the object lives.
struct RecordListScope {
    RecordListScope(TDataMod& dm, TRecordList records) : Dm(dm), Records(std::move(records)) {
        Dm.SetRecords(&Records);
    }
    ~RecordListScope() { Dm.SetRecords(nullptr); }
    TDataMod& Dm;
    TRecordList Records;
};

} // namespace protocoltest
