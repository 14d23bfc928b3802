#include "stationxml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utc.h"

#ifdef _WIN32
#include "utf8_path.h"
#endif

namespace inspector {
namespace {

constexpr const char* kNamespace = "http://www.fdsn.org/xml/station/1";

// The fewest digits that give the value back: as a 32-bit float for the
// header's floats (49.0619, not 49.0619011), as a double for the rest.
std::string number(double v, bool isFloat) {
  char text[32];
  for (int digits = 6; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    const double back = std::strtod(text, nullptr);
    if (isFloat ? static_cast<float>(back) == static_cast<float>(v) : back == v) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}
std::string number(float v) { return number(v, true); }
std::string number(double v) { return number(v, false); }

void textChild(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

// Units as SEED and the field's tools write them name the ground motion that
// the counts stand for ("M/S", "M/S**2", "PA"): the whole text is the input,
// per count. An output is split off only where it is written as such:
// "counts/(m/s)" or "V/(m/s)" (output per parenthesised input), or a text
// that starts with "counts/".
void splitUnits(const std::string& units, std::string* input, std::string* output) {
  const size_t slash = units.find('/');
  const std::string head = slash == std::string::npos ? std::string() : units.substr(0, slash);
  std::string rest = slash == std::string::npos ? std::string() : units.substr(slash + 1);
  const bool parenthesised = rest.size() >= 2 && rest.front() == '(' && rest.back() == ')';
  std::string lowerHead = head;
  std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.empty() || rest.empty() || (!parenthesised && lowerHead != "counts" && lowerHead != "count")) {
    *input = units;
    *output = "counts";
    return;
  }
  *output = head;
  *input = parenthesised ? rest.substr(1, rest.size() - 2) : rest;
}

std::string joinUnits(const std::string& input, const std::string& output) {
  if (output.empty()) return input;
  return output + "/" + (input.find('/') != std::string::npos ? "(" + input + ")" : input);
}

std::string isoSecond(int64_t second) { return utcSeconds(second); }

void addPosition(pugi::xml_node node, const ChannelMetadata& c) {
  textChild(node, "Latitude", number(static_cast<float>(c.latitude)));
  textChild(node, "Longitude", number(static_cast<float>(c.longitude)));
  textChild(node, "Elevation", number(static_cast<float>(c.elevation)));
}

void addChannel(pugi::xml_node station, const ChannelMetadata& c) {
  pugi::xml_node channel = station.append_child("Channel");
  channel.append_attribute("code").set_value(c.codes.cha.c_str());
  channel.append_attribute("locationCode").set_value(c.codes.loc.c_str());
  channel.append_attribute("startDate").set_value(isoSecond(c.startSecond).c_str());
  addPosition(channel, c);
  textChild(channel, "Depth", "0");  // required; the header holds none
  if (c.sampleRate > 0) textChild(channel, "SampleRate", number(c.sampleRate));
  if (!c.sensor.empty()) textChild(channel.append_child("Sensor"), "Description", c.sensor);
  if (c.sensitivity == 0 && c.responseName.empty()) return;
  pugi::xml_node response = channel.append_child("Response");
  if (!c.responseName.empty()) response.append_attribute("resourceId").set_value(c.responseName.c_str());
  if (c.sensitivity == 0) return;
  pugi::xml_node s = response.append_child("InstrumentSensitivity");
  textChild(s, "Value", number(static_cast<float>(c.sensitivity)));
  textChild(s, "Frequency", number(static_cast<float>(c.sensitivityFrequency)));
  std::string input, output;
  splitUnits(c.sensitivityUnits, &input, &output);
  textChild(s.append_child("InputUnits"), "Name", input);
  textChild(s.append_child("OutputUnits"), "Name", output);
}

// A child's number, or `fallback` when the child is absent.
double numberOf(pugi::xml_node node, const char* name, double fallback) {
  const pugi::xml_node child = node.child(name);
  return child ? child.text().as_double(fallback) : fallback;
}

ChannelMetadata channelOf(pugi::xml_node network, pugi::xml_node station, pugi::xml_node channel) {
  ChannelMetadata c;
  c.codes = {network.attribute("code").value(), station.attribute("code").value(),
             channel.attribute("locationCode").value(), channel.attribute("code").value()};
  c.latitude = numberOf(channel, "Latitude", numberOf(station, "Latitude", 0));
  c.longitude = numberOf(channel, "Longitude", numberOf(station, "Longitude", 0));
  c.elevation = numberOf(channel, "Elevation", numberOf(station, "Elevation", 0));
  c.sampleRate = numberOf(channel, "SampleRate", 0);
  c.sensor = channel.child("Sensor").child_value("Description");
  const pugi::xml_node response = channel.child("Response");
  c.responseName = response.attribute("resourceId").value();
  const pugi::xml_node s = response.child("InstrumentSensitivity");
  c.sensitivity = numberOf(s, "Value", 0);
  c.sensitivityFrequency = numberOf(s, "Frequency", 0);
  if (s)
    c.sensitivityUnits =
        joinUnits(s.child("InputUnits").child_value("Name"), s.child("OutputUnits").child_value("Name"));
  return c;
}

// The options of the common fields, in the order they apply.
const char* const kNumberOptions[] = {"--latitude", "--longitude", "--elevation", "--sensitivity",
                                      "--sensitivity-frequency"};
const char* const kTextOptions[] = {"--sensor", "--sensitivity-units", "--response-name"};

}  // namespace

ChannelMetadata channelMetadataOf(const FileHeaderView& h) {
  ChannelMetadata c;
  c.codes = streamCodesOf(h);
  c.latitude = h.latitude;
  c.longitude = h.longitude;
  c.elevation = h.elevation;
  c.sampleRate = h.rate();
  c.startSecond = h.startTime;
  c.sensor = h.sensorType;
  c.responseName = h.responseName;
  c.sensitivity = h.sensitivity;
  c.sensitivityFrequency = h.sensitivityFreq;
  c.sensitivityUnits = h.sensitivityUnits;
  return c;
}

void writeStationXml(const std::vector<ChannelMetadata>& channels, std::FILE* out) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("FDSNStationXML");
  root.append_attribute("xmlns").set_value(kNamespace);
  root.append_attribute("schemaVersion").set_value("1.2");
  textChild(root, "Source", "rbf-inspect");
  textChild(root, "Module", "rbf-inspect stationxml");
  textChild(root, "Created", isoSecond(static_cast<int64_t>(std::time(nullptr))));
  std::map<std::string, pugi::xml_node> networks, stations;
  for (const ChannelMetadata& c : channels) {
    pugi::xml_node& network = networks[c.codes.net];
    if (!network) {
      network = root.append_child("Network");
      network.append_attribute("code").set_value(c.codes.net.c_str());
    }
    pugi::xml_node& station = stations[c.codes.net + "." + c.codes.sta];
    if (!station) {
      station = network.append_child("Station");
      station.append_attribute("code").set_value(c.codes.sta.c_str());
      station.append_attribute("startDate").set_value(isoSecond(c.startSecond).c_str());
      addPosition(station, c);
      textChild(station.append_child("Site"), "Name", c.codes.net + "." + c.codes.sta);
    }
    addChannel(station, c);
  }
  pugi::xml_writer_file writer(out);
  doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
}

bool readStationXml(const std::string& path, std::map<std::string, ChannelMetadata>* channels, std::string* error) {
  pugi::xml_document doc;
#ifdef _WIN32
  // By its UTF-8 name through the wide functions, as every file of ours.
  const pugi::xml_parse_result parsed = doc.load_file(rbf::widePath(path.c_str()).c_str());
#else
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
#endif
  if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error) {
    *error = path + ": " + unopenableReason(path);  // the system's reason
    return false;
  }
  if (!parsed) {
    *error =
        path + ": not readable as XML (" + parsed.description() + " at byte " + std::to_string(parsed.offset) + ")";
    return false;
  }
  const pugi::xml_node root = doc.child("FDSNStationXML");
  if (!root) {
    *error = path + ": no FDSNStationXML document";
    return false;
  }
  for (pugi::xml_node network : root.children("Network"))
    for (pugi::xml_node station : network.children("Station"))
      for (pugi::xml_node channel : station.children("Channel")) {
        ChannelMetadata c = channelOf(network, station, channel);
        (*channels)[c.codes.id()] = c;
      }
  return true;
}

namespace {

// Copies text into a fixed field of `width` bytes, keeping `terminator`
// bytes for a NUL; warns when the text had to be cut.
void putText(char* field, size_t width, size_t terminator, const std::string& text, const StreamCodes& codes,
             const char* what) {
  const size_t room = width - terminator;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(room, text.size()));
  if (text.size() > room)
    fail(kExitOk, codes.id() + ": the " + what + " '" + escaped(text) + "' is cut to its first " +
                      std::to_string(room) + " bytes, all the ring's header holds");
}

}  // namespace

RsCalRecord calibrationRecordOf(const ChannelMetadata& c, uint32_t second) {
  RsCalRecord r{};
  r.time = second;
  r.sensitivity = static_cast<float>(c.sensitivity);
  r.sensitivityFreq = static_cast<float>(c.sensitivityFrequency);
  r.latitude = static_cast<float>(c.latitude);
  r.longitude = static_cast<float>(c.longitude);
  r.elevation = static_cast<float>(c.elevation);
  putText(r.responseName, sizeof r.responseName, 0, c.responseName, c.codes, "response name");
  putText(r.sensorType, sizeof r.sensorType, 1, c.sensor, c.codes, "sensor description");
  putText(r.sensitivityUnits, sizeof r.sensitivityUnits, 0, c.sensitivityUnits, c.codes, "sensitivity units");
  putText(r.comment, sizeof r.comment, 1, "station metadata given to rbf-inspect import", c.codes, "comment");
  return r;
}

bool ImportMetadata::parse(const Args& args, int* exitCode) {
  if (const std::string* path = args.value("--stationxml")) {
    std::string error;
    if (!readStationXml(*path, &fromFile_, &error)) return *exitCode = fail(kExitCannotRun, error), false;
    stationXmlPath_ = *path;
  }
  for (const char* option : kNumberOptions)
    if (const std::string* v = args.value(option)) {
      char* end = nullptr;
      const double x = std::strtod(v->c_str(), &end);
      if (v->empty() || *end != '\0' || !std::isfinite(x))
        return *exitCode = fail(kExitCannotRun, std::string(option) + " wants a number, not '" + *v + "'"), false;
      overrides_[option] = *v;
    }
  for (const char* option : kTextOptions)
    if (const std::string* v = args.value(option)) overrides_[option] = *v;
  return true;
}

ChannelMetadata ImportMetadata::of(const StreamCodes& codes) const {
  const auto it = fromFile_.find(codes.id());
  if (!stationXmlPath_.empty() && it == fromFile_.end())
    fail(kExitOk, codes.id() + ": no channel of " + stationXmlPath_ + "; only the options give its metadata");
  ChannelMetadata c = it != fromFile_.end() ? it->second : ChannelMetadata{};
  c.codes = codes;
  for (const auto& [option, value] : overrides_) {
    const double x = std::strtod(value.c_str(), nullptr);
    if (option == "--latitude") c.latitude = x;
    if (option == "--longitude") c.longitude = x;
    if (option == "--elevation") c.elevation = x;
    if (option == "--sensitivity") c.sensitivity = x;
    if (option == "--sensitivity-frequency") c.sensitivityFrequency = x;
    if (option == "--sensor") c.sensor = value;
    if (option == "--sensitivity-units") c.sensitivityUnits = value;
    if (option == "--response-name") c.responseName = value;
  }
  return c;
}

}  // namespace inspector
