/*
 * Turns one TStationStatus snapshot into the texts a status server can hand out: JSON, a metrics
 * listing, and an HTML page with its script. The functions keep no state, so each result depends
 * on its argument alone. The page is drawn in full from the snapshot, then its script fetches
 * status.json and rebuilds the same elements from it. The HTML ids and column order, the JSON keys
 * and the script therefore form one contract and have to change together. Text from the station
 * goes through HtmlText on its way into the page and through MetricLabel on its way into a metric
 * label.
 */
#include "flash/StatusPage.h"

#include "flash/Json.h"

#include <cstdio>

namespace korvo::flash {

namespace {

// The script's counts() reads these keys by name, both for the whole station and for each fixture,
// so a renamed key shows up as "undefined" on the page.
TJsonObject CountsJson(const TStatusCounts& counts) {
    TJsonObject object;
    object.Add("modules", counts.Modules)
        .Add("updated", counts.Updated)
        .Add("left_alone", counts.LeftAlone)
        .Add("refused", counts.Refused)
        .Add("failed", counts.Failed)
        .Add("stopped", counts.Stopped);
    return object;
}

// A version that was not read arrives as an empty string, not as null, and the script then shows
// an empty cell. The seconds are given here only; neither the page nor its script shows them.
TJsonObject ResultJson(const TStatusResult& result) {
    TJsonObject object;
    object.Add("time", result.Time)
        .Add("port", result.Port)
        .Add("result", result.Result)
        .Add("version_before", result.VersionBefore)
        .Add("version_after", result.VersionAfter)
        .Add("reason", result.Reason)
        .AddSeconds("seconds", result.Seconds);
    return object;
}

// Three fixed decimals: one third becomes "0.333" and zero "0.000". The buffer is ample for the
// ratios from 0 to 1 passed here; snprintf would cut a longer text short rather than overrun it.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Wording and order follow counts() in the script, so that the first refresh changes numbers and
// not the sentence around them.
std::string CountsText(const TStatusCounts& counts) {
    return std::to_string(counts.Modules) + " modules: " + std::to_string(counts.Updated) +
           " updated, " + std::to_string(counts.LeftAlone) + " left alone, " +
           std::to_string(counts.Refused) + " refused, " + std::to_string(counts.Failed) +
           " failed";
}

// The text is escaped here, so callers pass it raw; escaping it beforehand would show "&amp;amp;"
// for an ampersand. The kind goes into the attribute as it is and must stay a literal from this
// code.
std::string Cell(const std::string& text, const char* kind = nullptr) {
    return std::string("<td") + (kind ? std::string(" class=\"") + kind + "\"" : "") + ">" +
           HtmlText(text) + "</td>";
}

// The order of the cells is that of the "Last results" header in StatusHtml and of the script's
// loop over s.recent.
std::string ResultRow(const TStatusResult& result) {
    return "<tr>" + Cell(result.Time) + Cell(result.Port) + Cell(result.Result, "result") +
           Cell(result.VersionBefore) + Cell(result.VersionAfter) + Cell(result.Reason) + "</tr>";
}

// For example "12/340" while record 12 of 340 is reached. Empty when the fixture is idle or its
// number of records is not known yet, the same condition the script tests.
std::string Progress(const TFixtureStatus& fixture) {
    if (!fixture.Busy || fixture.Records <= 0)
        return {};
    return std::to_string(fixture.Record) + "/" + std::to_string(fixture.Records);
}

// The page's own script: it fetches the snapshot again every second and fills the page's
// elements with text only (textContent), so that nothing from a port is ever taken for markup.
constexpr char kScript[] = R"js(
"use strict";
function cell(row, text, kind) {
  const td = document.createElement("td");
  td.textContent = text;
  if (kind) td.className = kind;
  row.appendChild(td);
}
function counts(c) {
  return c.modules + " modules: " + c.updated + " updated, " + c.left_alone + " left alone, " +
         c.refused + " refused, " + c.failed + " failed";
}
function fill(s) {
  document.getElementById("station").textContent = s.station;
  document.getElementById("image").textContent = s.image;
  document.getElementById("counts").textContent = counts(s.counts);
  document.getElementById("lost").textContent = s.records_lost;
  document.getElementById("now").textContent = s.now;
  const fixtures = document.getElementById("fixtures");
  fixtures.replaceChildren();
  for (const f of s.fixtures) {
    const row = document.createElement("tr");
    cell(row, f.port);
    cell(row, f.state, f.busy ? "busy" : "idle");
    cell(row, f.busy && f.records > 0 ? f.record + "/" + f.records : "");
    const bar = document.createElement("td");
    const meter = document.createElement("progress");
    meter.max = f.records > 0 ? f.records : 1;
    meter.value = f.busy ? f.record : 0;
    bar.appendChild(meter);
    row.appendChild(bar);
    cell(row, f.last ? f.last.result + (f.last.reason ? ": " + f.last.reason : "") : "");
    cell(row, counts(f.counts));
    fixtures.appendChild(row);
  }
  const recent = document.getElementById("recent");
  recent.replaceChildren();
  for (const r of s.recent) {
    const row = document.createElement("tr");
    cell(row, r.time); cell(row, r.port); cell(row, r.result, "result");
    cell(row, r.version_before); cell(row, r.version_after); cell(row, r.reason);
    recent.appendChild(row);
  }
  document.body.dataset.live = "yes";
}
async function refresh() {
  try {
    const answer = await fetch("status.json", {cache: "no-store"});
    if (answer.ok) fill(await answer.json());
    else document.body.dataset.live = "no";
  } catch (e) {
    document.body.dataset.live = "no";
  }
  setTimeout(refresh, 1000);
}
refresh();
)js";

} // namespace

// VisibleText runs first and the escaping last, in a single pass over its result, so that the
// ampersand of an entity just written is not escaped again: a<b&c becomes a&lt;b&amp;c. Both quote
// signs are covered too, which lets the result stand inside an attribute value.
std::string HtmlText(const std::string& text) {
    std::string html;
    for (const char c : VisibleText(text)) {
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
        }
    }
    return html;
}

// A label value stands between double quotes in the metrics text, where a bare quote would end it
// early and a bare backslash would start an escape. Each gets a backslash in front: C:\x becomes
// C:\\x.
std::string MetricLabel(const std::string& text) {
    std::string label;
    for (const char c : VisibleText(text)) {
        if (c == '\\' || c == '"')
            label += '\\';
        label += c;
    }
    return label;
}

std::string StatusJson(const TStationStatus& status) {
    std::vector<TJsonObject> fixtures;
    for (const TFixtureStatus& fixture : status.Fixtures) {
        TJsonObject object;
        object.Add("port", fixture.Port)
            .Add("state", fixture.State)
            .Add("busy", fixture.Busy)
            .Add("step", fixture.Step)
            .Add("record", fixture.Record)
            .Add("records", fixture.Records)
            .AddSeconds("elapsed", fixture.Elapsed)
            .Add("counts", CountsJson(fixture.Counts));
        // The key is present either way; the script tests f.last and leaves the cell empty on
        // null.
        if (fixture.HasLast)
            object.Add("last", ResultJson(fixture.Last));
        else
            object.AddNull("last");
        fixtures.push_back(object);
    }
    // The order of the snapshot is kept, which the station fills with the newest result first.
    std::vector<TJsonObject> recent;
    for (const TStatusResult& result : status.Recent)
        recent.push_back(ResultJson(result));
    TJsonObject object;
    object.Add("station", status.Station)
        .Add("image", status.Image)
        .Add("started", status.Started)
        .Add("now", status.Now)
        .Add("counts", CountsJson(status.Counts))
        .Add("records_lost", status.RecordsLost)
        .Add("fixtures", fixtures)
        .Add("recent", recent);
    return object.Text() + "\n";
}

// Each family's HELP and TYPE lines come once, ahead of all its samples, as the Prometheus text
// format wants them; hence one loop over the fixtures per family instead of one loop that writes
// everything about a fixture.
std::string StatusMetrics(const TStationStatus& status) {
    const std::string station = "station=\"" + MetricLabel(status.Station) + "\"";
    std::string text;
    const auto family = [&](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    // Writes one sample per result, zeros included, so that every series exists from the first
    // reading on. A sample reads korvo_modules_total{station="A",port="COM3",result="updated"} 5.
    // The labels must come in already escaped.
    const auto results = [&](const std::string& labels, const TStatusCounts& counts) {
        const std::pair<const char*, int> byResult[] = {{"updated", counts.Updated},
                                                        {"left_alone", counts.LeftAlone},
                                                        {"refused", counts.Refused},
                                                        {"failed", counts.Failed},
                                                        {"stopped", counts.Stopped}};
        for (const auto& [result, count] : byResult)
            text += "korvo_modules_total{" + labels + ",result=\"" + result + "\"} " +
                    std::to_string(count) + "\n";
    };
    // Only the fixtures' counts are written. The station's own total would be counted twice by a
    // query that sums over the ports.
    family("korvo_modules_total", "counter", "Modules finished, by fixture and result.");
    for (const TFixtureStatus& fixture : status.Fixtures)
        results(station + ",port=\"" + MetricLabel(fixture.Port) + "\"", fixture.Counts);
    family("korvo_fixture_busy", "gauge", "1 while a module is being worked on.");
    for (const TFixtureStatus& fixture : status.Fixtures)
        text += "korvo_fixture_busy{" + station + ",port=\"" + MetricLabel(fixture.Port) + "\"} " +
                (fixture.Busy ? "1" : "0") + "\n";
    family("korvo_fixture_progress_ratio", "gauge",
           "The share of the records programmed on the module under way.");
    // The cast keeps the division from being done in integers, which would give 0 until the last
    // record: 50 of 200 gives 0.250. An idle fixture, or one with no records yet, reports 0.000,
    // which also avoids dividing by zero.
    for (const TFixtureStatus& fixture : status.Fixtures)
        text += "korvo_fixture_progress_ratio{" + station + ",port=\"" + MetricLabel(fixture.Port) +
                "\"} " +
                Number(fixture.Busy && fixture.Records > 0
                           ? static_cast<double>(fixture.Record) / fixture.Records
                           : 0.0) +
                "\n";
    // Counted for the station as a whole, so this sample has no port label.
    family("korvo_records_lost_total", "counter",
           "Records (report lines, traffic logs) that could not be written.");
    text +=
        "korvo_records_lost_total{" + station + "} " + std::to_string(status.RecordsLost) + "\n";
    return text;
}

// The snapshot is already in the markup, so the page reads in full even where scripts do not run.
std::string StatusHtml(const TStationStatus& status) {
    std::string rows;
    for (const TFixtureStatus& fixture : status.Fixtures) {
        std::string last;
        if (fixture.HasLast)
            last = fixture.Last.Result +
                   (fixture.Last.Reason.empty() ? "" : ": " + fixture.Last.Reason);
        // The bar's max must be above zero in HTML, so 1 stands in while there are no records, and
        // with a value of 0 the bar is empty. The script sets max and value by the same rule.
        rows += "<tr>" + Cell(fixture.Port) + Cell(fixture.State, fixture.Busy ? "busy" : "idle") +
                Cell(Progress(fixture)) + "<td><progress max=\"" +
                std::to_string(fixture.Records > 0 ? fixture.Records : 1) + "\" value=\"" +
                std::to_string(fixture.Busy ? fixture.Record : 0) + "\"></progress></td>" +
                Cell(last) + Cell(CountsText(fixture.Counts)) + "</tr>\n";
    }
    std::string recent;
    for (const TStatusResult& result : status.Recent)
        recent += ResultRow(result) + "\n";
    // The body starts with data-live "no", and the script sets "yes" after its first successful
    // fill. The script element comes last, so the elements it looks up by id exist when it runs.
    // Its address is relative, as is that of status.json, so both must be served beside the page.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>Korvo station " +
           HtmlText(status.Station) +
           "</title>\n<style>\n"
           "body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;"
           "margin-bottom:1.5em}td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left}"
           "td.busy{background:#fff3c4}td.result{font-weight:bold}\n"
           "</style>\n</head>\n<body data-live=\"no\">\n"
           "<h1>Korvo station <span id=\"station\">" +
           HtmlText(status.Station) + "</span></h1>\n<p>Image <span id=\"image\">" +
           HtmlText(status.Image) + "</span>. Station: <span id=\"counts\">" +
           HtmlText(CountsText(status.Counts)) + "</span>. Records lost: <span id=\"lost\">" +
           std::to_string(status.RecordsLost) + "</span>. As of <span id=\"now\">" +
           HtmlText(status.Now) +
           "</span>.</p>\n<h2>Fixtures</h2>\n<table>\n<thead><tr><th>Port</th><th>State</th>"
           "<th>Record</th><th>Progress</th><th>Last result</th><th>Modules</th></tr></thead>\n"
           "<tbody id=\"fixtures\">\n" +
           rows +
           "</tbody>\n</table>\n<h2>Last results</h2>\n<table>\n<thead><tr><th>Time</th>"
           "<th>Port</th><th>Result</th><th>Before</th><th>After</th><th>Reason</th></tr>"
           "</thead>\n<tbody id=\"recent\">\n" +
           recent + "</tbody>\n</table>\n<script src=\"status.js\"></script>\n</body>\n</html>\n";
}

// Points to a constant that lives as long as the program; the caller must not free it. The text is
// the same for every station, since all that varies comes through status.json.
const char* StatusScript() {
    return kScript;
}

} // namespace korvo::flash
