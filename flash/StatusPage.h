// What a station shows of itself over HTTP (watch --status): a snapshot the station takes each
// turn, and its three forms, a page for a browser, JSON for a line's own software and counters in
// Prometheus' text format. Every text that comes from a port or a module is escaped for the form
// it goes into. No shared state: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::flash {

// What a fixture or the station has finished so far.
struct TStatusCounts {
    int Modules = 0;
    int Updated = 0;
    int LeftAlone = 0;
    int Refused = 0;
    int Failed = 0;
    int Stopped = 0;
};

// One module's result, as the records show it.
struct TStatusResult {
    std::string Time; // UTC, RFC 3339
    std::string Port;
    std::string Result; // "updated", "failed", ...
    std::string VersionBefore;
    std::string VersionAfter;
    std::string Reason; // why it failed, was left alone or refused
    double Seconds = 0;
};

struct TFixtureStatus {
    std::string Port;
    // What the fixture does: "waiting for a module", "take it off", or the step of the module
    // under way ("erasing", "programming", ...).
    std::string State;
    bool Busy = false;  // a module is being worked on
    std::string Step;   // the step's name while busy ("programming"); else empty
    int Record = 0;     // records programmed so far, while busy
    int Records = 0;    // the image's records; 0 before the erase
    double Elapsed = 0; // seconds on the module under way
    TStatusCounts Counts;
    bool HasLast = false;
    TStatusResult Last;
};

struct TStationStatus {
    std::string Station;
    std::string Image;   // the image's identity
    std::string Started; // UTC, RFC 3339
    std::string Now;     // UTC, RFC 3339
    TStatusCounts Counts;
    int RecordsLost = 0;
    std::vector<TFixtureStatus> Fixtures;
    std::vector<TStatusResult> Recent; // the last results, newest first
};

// How many results the status keeps.
inline constexpr std::size_t kRecentResults = 20;

std::string StatusJson(const TStationStatus& status);
std::string StatusMetrics(const TStationStatus& status);
// The page, filled with the snapshot; its script fetches status.json every second and fills the
// same elements again, so the page stays live without reloading.
std::string StatusHtml(const TStationStatus& status);
// The page's script (served as status.js, so that the page's policy allows no inline script).
const char* StatusScript();

// text with &, <, >, " and ' as character references.
std::string HtmlText(const std::string& text);
// text as the value of a Prometheus label: backslash, quote and line end escaped.
std::string MetricLabel(const std::string& text);

} // namespace korvo::flash
