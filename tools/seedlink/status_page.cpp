/*
 * Answers an HTTP request on the server's state with a page, a JSON document or a 404.
 * statusResponse() picks the form by path, html() or json() builds the body from the same stream
 * rows and client list, and response() puts the headers before it. The rows are made anew for each
 * request and may read packets from the rings. Text from outside passes through escaped() in the
 * mode that fits the output.
 */
#include "status_page.h"

#include <cstdio>

#include "protocol.h"

namespace seedlink {
namespace {

struct StreamRow {
  std::string name;  // NET.STA.LOC.CHA
  // 0 when the ring gave no sample time.
  int64_t beginUs, endUs;
};

std::vector<StreamRow> streamRows(const ServerInfo& info) {
  std::vector<StreamRow> rows;
  // Run first, so that rings whose codes have just become known get a station and show up. Refused
  // duplicates have none and are left out of the rows.
  info.stations.update(info.sources);
  for (RingSource* s : info.sources)
    if (info.stations.of(s) != nullptr) rows.push_back({streamName(s->id()), s->beginUs(), s->endUs()});
  return rows;
}

// Seconds from the newest sample to now, with a tenth.
std::string latency(int64_t endUs, int64_t nowUs) {
  char text[32];
  // Converted to double before dividing to keep the tenth: 3400000 - 1000000 us gives "2.4". A
  // newest sample ahead of the clock gives a negative value.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nowUs - endUs) / 1e6);
  return text;
}

// JSON mode escapes quotes, backslashes and control characters, HTML mode the four characters that
// could end text or a quoted attribute. Other bytes pass unchanged, so UTF-8 text stays whole.
std::string escaped(const std::string& s, bool json) {
  std::string o;
  for (char c : s) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass the `< 0x20`
    // test as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (json && (c == '"' || c == '\\')) {
      o += '\\';
      o += c;
    } else if (json && u < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", u);
      o += e;
    } else if (!json && c == '<') {
      o += "&lt;";
    } else if (!json && c == '>') {
      o += "&gt;";
    } else if (!json && c == '&') {
      o += "&amp;";
    } else if (!json && c == '"') {
      o += "&quot;";
    } else {
      o += c;
    }
  }
  return o;
}

std::string quoted(const std::string& s) { return "\"" + escaped(s, true) + "\""; }

// Gives only the joined names: json() puts the array brackets round them.
std::string streamList(const ConnectionInfo& c, const char* separator, bool json) {
  std::string o;
  for (size_t i = 0; i < c.streams.size(); ++i)
    o += (i ? separator : "") + (json ? quoted(streamName(c.streams[i])) : escaped(streamName(c.streams[i]), false));
  return o;
}

std::string json(const ServerInfo& info, const std::vector<ConnectionInfo>& clients, int64_t nowUs) {
  std::string o = "{\"organization\":" + quoted(info.organization) + ",\"started\":" + quoted(info.started) +
                  ",\"now\":" + quoted(formatTime(nowUs)) + ",\"streams\":[";
  // Kept in a variable because the loop needs the index: JSON allows no comma after the last
  // element, so one goes before each element but the first.
  const auto rows = streamRows(info);
  for (size_t i = 0; i < rows.size(); ++i) {
    const StreamRow& r = rows[i];
    // The latency is written without quotes, as a number, or as null for a stream with no end
    // time, where a difference from 0 would be meaningless.
    o += std::string(i ? "," : "") + "{\"stream\":" + quoted(r.name) + ",\"begin\":" + quoted(formatTime(r.beginUs)) +
         ",\"end\":" + quoted(formatTime(r.endUs)) + ",\"latency_s\":" + (r.endUs ? latency(r.endUs, nowUs) : "null") +
         "}";
  }
  o += "],\"clients\":[";
  for (size_t i = 0; i < clients.size(); ++i) {
    const ConnectionInfo& c = clients[i];
    o += std::string(i ? "," : "") + "{\"address\":" + quoted(c.host) + ",\"port\":" + std::to_string(c.port) +
         ",\"protocol\":" + quoted(c.protocol) + ",\"connected\":" + quoted(formatTime(c.connectedUs)) +
         ",\"queued_bytes\":" + std::to_string(c.queuedBytes) + ",\"packets_sent\":" + std::to_string(c.packetsSent) +
         ",\"streams\":[" + streamList(c, ",", true) + "]}";
  }
  return o + "]}\n";
}

std::string html(const ServerInfo& info, const std::vector<ConnectionInfo>& clients, int64_t nowUs) {
  std::string o =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>rbf-seedlink</title></head><body>\n<h1>" +
      escaped(info.organization, false) + "</h1>\n<p>SeedLink server started " + escaped(info.started, false) +
      ", now " + formatTime(nowUs) + " (UTC). <a href=\"status.json\">JSON</a></p>\n<h2>Streams</h2>\n"
      "<table border=\"1\"><tr><th>stream</th><th>first sample</th><th>newest sample</th><th>latency (s)</th></tr>\n";
  // Here a stream with no end time gets an empty latency cell, where the JSON has null.
  for (const StreamRow& r : streamRows(info))
    o += "<tr><td>" + escaped(r.name, false) + "</td><td>" + formatTime(r.beginUs) + "</td><td>" +
         formatTime(r.endUs) + "</td><td>" + (r.endUs ? latency(r.endUs, nowUs) : "") + "</td></tr>\n";
  o += "</table>\n<h2>Clients</h2>\n<table border=\"1\"><tr><th>address</th><th>protocol</th><th>connected</th>"
       "<th>queued bytes</th><th>packets sent</th><th>streams</th></tr>\n";
  for (const ConnectionInfo& c : clients)
    o += "<tr><td>" + escaped(c.host, false) + ":" + std::to_string(c.port) + "</td><td>" + escaped(c.protocol, false) +
         "</td><td>" + formatTime(c.connectedUs) + "</td><td>" + std::to_string(c.queuedBytes) + "</td><td>" +
         std::to_string(c.packetsSent) + "</td><td>" + streamList(c, " ", false) + "</td></tr>\n";
  return o + "</table>\n</body></html>\n";
}

// Content-Length counts the body's bytes, not its characters, so the body must be complete before
// the headers are written. no-store makes a reload fetch the current state.
std::string response(const char* status, const char* type, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
         "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

std::string statusResponse(const std::string& target, const ServerInfo& info,
                           const std::vector<ConnectionInfo>& clients, int64_t nowUs) {
  // Drops the query: "/status.json?x=1" becomes "/status.json". Without a '?' find() gives npos
  // and substr() keeps the whole target.
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/" || path == "/index.html") return response("200 OK", "text/html; charset=utf-8", html(info, clients, nowUs));
  if (path == "/status.json") return response("200 OK", "application/json", json(info, clients, nowUs));
  // Any other path ends here without the rings being read.
  return response("404 Not Found", "text/plain", "not found: / (HTML) or /status.json\n");
}

}  // namespace seedlink
