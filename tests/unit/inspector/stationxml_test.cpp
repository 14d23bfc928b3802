// Station metadata that travels: rbf-inspect stationxml writes FDSN
// StationXML 1.2 from rings' headers (checked by xmllint against the 1.2
// core schema beside this file, and read back by pugixml here), and import
// takes the same metadata back from that document and from options.
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <cstdlib>

#include "inspector_fixture.h"
#include "mseed_pieces.h"

namespace inspector_test {
namespace {

using inspectortest::pieces::Piece;
using inspectortest::pieces::writeMseed;
using Json = nlohmann::json;

const char* const kMetadataFields[] = {"latitude",
                                       "longitude",
                                       "elevation",
                                       "sensor_type",
                                       "sensitivity",
                                       "sensitivity_units",
                                       "sensitivity_frequency",
                                       "response_name"};

class StationXml : public Inspector {
 protected:
  // xmllint's verdict on a document against the schema. The Windows build
  // under Wine has no xmllint: there the same documents are read back by
  // pugixml and import only, and the Linux build validates them.
  void expectValid(const std::string& document, bool valid = true) {
#ifdef _WIN32
    (void)document;
    (void)valid;
#else
    const std::string command = std::string(XMLLINT) + " --noout --schema " + STATIONXML_SCHEMA + " " + document +
                                " >" + path("xmllint.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()) == 0, valid) << slurp(path("xmllint.txt"));
#endif
  }

  // The ring of intactRing with another channel code.
  std::string ringOf(const char* channel, const std::string& name) {
    RingFile ring = intactRing(30);
    std::memcpy(LE_PTR(ring.header(), rbf::FileHeader, achOrientation), channel, 3);
    return save(ring, name);
  }
};

TEST_F(StationXml, RingsHeadersBecomeAValidDocument) {
  const std::string z = ringOf("HHZ", "z.rbf"), n = ringOf("HHN", "n.rbf");
  const std::string out = path("kruc.xml");
  const Result r = inspect({"stationxml", z, n, out});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("2 channels written to"));
  expectValid(out);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(out.c_str()));
  const pugi::xml_node root = doc.child("FDSNStationXML");
  EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.fdsn.org/xml/station/1");
  EXPECT_STREQ(root.attribute("schemaVersion").value(), "1.2");
  const pugi::xml_node network = root.child("Network");
  EXPECT_STREQ(network.attribute("code").value(), "CZ");
  const pugi::xml_node station = network.child("Station");
  EXPECT_STREQ(station.attribute("code").value(), "KRUC");
  EXPECT_FALSE(station.next_sibling("Station"));
  std::vector<std::string> channels;
  for (pugi::xml_node c : station.children("Channel")) {
    channels.push_back(c.attribute("code").value());
    EXPECT_STREQ(c.attribute("locationCode").value(), "00");
    EXPECT_STREQ(c.attribute("startDate").value(), "2023-11-14T22:13:20Z");
    EXPECT_FLOAT_EQ(c.child("Latitude").text().as_float(), 49.0619f);
    EXPECT_FLOAT_EQ(c.child("Longitude").text().as_float(), 16.3919f);
    EXPECT_FLOAT_EQ(c.child("Elevation").text().as_float(), 341.0f);
    EXPECT_DOUBLE_EQ(c.child("SampleRate").text().as_double(), 100.0);
    EXPECT_STREQ(c.child("Sensor").child_value("Description"), "STS-2");
    const pugi::xml_node response = c.child("Response");
    EXPECT_STREQ(response.attribute("resourceId").value(), "STS2");
    const pugi::xml_node s = response.child("InstrumentSensitivity");
    EXPECT_DOUBLE_EQ(s.child("Value").text().as_double(), 1.5e9);
    EXPECT_DOUBLE_EQ(s.child("Frequency").text().as_double(), 1.0);
    EXPECT_STREQ(s.child("InputUnits").child_value("Name"), "m/s");
    EXPECT_STREQ(s.child("OutputUnits").child_value("Name"), "counts");
  }
  EXPECT_EQ(channels, (std::vector<std::string>{"HHZ", "HHN"}));

  // The check bites: a latitude beyond the pole does not validate.
  std::string text = slurp(out);
  const size_t at = text.find("<Latitude>49.0619");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::strlen("<Latitude>49.0619"), "<Latitude>91");
  std::ofstream(path("bad.xml"), std::ios::binary) << text;
  expectValid(path("bad.xml"), false);
}

// The header's units text as StationXML's input and output units: the
// field's own texts ("M/S") name the input, per count; an output is split
// off only where it is written as one.
TEST_F(StationXml, SensitivityUnitsNameTheInputUnlessAnOutputIsWritten) {
  const std::string ring = ringOf("HHZ", "a.rbf");
  ASSERT_EQ(inspect({"mseed", ring, path("a.mseed")}).exit, 0);
  const struct {
    const char *text, *input, *output;
  } cases[] = {{"M/S", "M/S", "counts"},          {"M/S**2", "M/S**2", "counts"},  {"PA", "PA", "counts"},
               {"counts/(m/s)", "m/s", "counts"}, {"COUNTS/M/S", "M/S", "COUNTS"}, {"V/(m/s)", "m/s", "V"}};
  for (const auto& c : cases) {
    ASSERT_EQ(inspect({"import", path("a.mseed"), path("u.rbf"), "--replace", "--sensitivity", "1e9",
                       "--sensitivity-units", c.text})
                  .exit,
              0);
    ASSERT_EQ(inspect({"stationxml", path("u.rbf"), path("u.xml")}).exit, 0);
    expectValid(path("u.xml"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path("u.xml").c_str()));
    const pugi::xml_node s = doc.select_node("//InstrumentSensitivity").node();
    EXPECT_STREQ(s.child("InputUnits").child_value("Name"), c.input) << c.text;
    EXPECT_STREQ(s.child("OutputUnits").child_value("Name"), c.output) << c.text;
  }
}

// A ring's metadata out as StationXML and its samples as miniSEED, imported
// again from both: the new ring's header holds the same metadata.
TEST_F(StationXml, ImportTakesTheMetadataBack) {
  const std::string ring = ringOf("HHZ", "a.rbf");
  ASSERT_EQ(inspect({"stationxml", ring, path("a.xml")}).exit, 0);
  ASSERT_EQ(inspect({"mseed", ring, path("a.mseed")}).exit, 0);
  Result r = inspect({"import", path("a.mseed"), path("b.rbf"), "--stationxml", path("a.xml")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json before = header(ring), after = header(path("b.rbf"));
  for (const char* field : kMetadataFields) EXPECT_EQ(after[field], before[field]) << field;
  // And out again: the same document but for its creation time.
  ASSERT_EQ(inspect({"stationxml", path("b.rbf"), path("b.xml")}).exit, 0);
  const auto withoutCreated = [](std::string t) {
    return t.erase(t.find("<Created>"), t.find("</Created>") - t.find("<Created>"));
  };
  EXPECT_EQ(withoutCreated(slurp(path("b.xml"))), withoutCreated(slurp(path("a.xml"))));

  // Without metadata, import writes none (zeros and empty texts, as before).
  ASSERT_EQ(inspect({"import", path("a.mseed"), path("c.rbf")}).exit, 0);
  EXPECT_EQ(header(path("c.rbf"))["latitude"], 0.0);
  EXPECT_EQ(header(path("c.rbf"))["sensor_type"], "");
}

// Options for the common fields, alone or over a document's values.
TEST_F(StationXml, ImportOptionsSetTheCommonFields) {
  const std::string ring = ringOf("HHZ", "a.rbf");
  ASSERT_EQ(inspect({"stationxml", ring, path("a.xml")}).exit, 0);
  ASSERT_EQ(inspect({"mseed", ring, path("a.mseed")}).exit, 0);
  Result r =
      inspect({"import", path("a.mseed"), path("o.rbf"), "--latitude", "-33.5", "--longitude", "151.25", "--elevation",
               "12", "--sensor", "Trillium 120", "--sensitivity", "1.2e9", "--sensitivity-frequency", "0.5",
               "--sensitivity-units", "counts/(m/s)", "--response-name", "T120"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Json h = header(path("o.rbf"));
  EXPECT_EQ(h["latitude"], -33.5);
  EXPECT_EQ(h["longitude"], 151.25);
  EXPECT_EQ(h["elevation"], 12.0);
  EXPECT_EQ(h["sensor_type"], "Trillium 120");
  EXPECT_FLOAT_EQ(h["sensitivity"].get<float>(), 1.2e9f);
  EXPECT_EQ(h["sensitivity_frequency"], 0.5);
  EXPECT_EQ(h["sensitivity_units"], "counts/(m/s)");
  EXPECT_EQ(h["response_name"], "T120");

  r = inspect({"import", path("a.mseed"), path("p.rbf"), "--stationxml", path("a.xml"), "--elevation", "300"});
  ASSERT_EQ(r.exit, 0) << r.err;
  h = header(path("p.rbf"));
  EXPECT_EQ(h["elevation"], 300.0);
  EXPECT_EQ(h["sensor_type"], "STS-2");

  // A document that does not name the channel: said so, the options still apply.
  const std::string other = ringOf("HHE", "e.rbf");
  ASSERT_EQ(inspect({"stationxml", other, path("e.xml")}).exit, 0);
  r = inspect({"import", path("a.mseed"), path("r.rbf"), "--stationxml", path("e.xml"), "--elevation", "5"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("CZ.KRUC.00.HHZ: no channel of " + path("e.xml")));
  EXPECT_EQ(header(path("r.rbf"))["elevation"], 5.0);
  EXPECT_EQ(header(path("r.rbf"))["sensor_type"], "");

  // A text longer than its header field is cut, and said so.
  r = inspect({"import", path("a.mseed"), path("q.rbf"), "--sensor", "Streckeisen STS-2.5 broadband seismometer"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("is cut to its first 27 bytes"));
  EXPECT_EQ(header(path("q.rbf"))["sensor_type"], "Streckeisen STS-2.5 broadba");

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--latitude", "north"},
                                              {"--sensitivity", "1e999"},
                                              {"--stationxml", path("a.mseed")},
                                              {"--stationxml", path("none.xml")}}) {
    std::vector<std::string> args = {"import", path("a.mseed"), path("x.rbf")};
    args.insert(args.end(), bad.begin(), bad.end());
    r = inspect(args);
    EXPECT_EQ(r.exit, 2) << bad[0] << " " << bad[1];
    EXPECT_FALSE(fs::exists(path("x.rbf")));
  }
}

// Data and timing quality: ring buffer files hold neither. Import says
// what it leaves behind, info says the ring has none, and the export writes
// the quality it is given (D unless --quality).
TEST_F(StationXml, QualityIsNeverChangedSilently) {
  const std::vector<int32_t> s = seismogram(20);
  Piece q;
  q.samples = s;
  q.quality = 'Q';
  q.timingQuality = 80;
  writeMseed(path("q.mseed"), {q});
  Result r = inspect({"import", path("q.mseed"), path("q.rbf")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("XX.TEST.00.HHZ: the records' data quality Q and timing quality are not kept"));
  r = inspect({"info", path("q.rbf")});
  EXPECT_THAT(r.out, HasSubstr("quality            not held: ring buffer files keep no data quality"));

  Piece d;
  d.samples = s;
  writeMseed(path("d.mseed"), {d});
  r = inspect({"import", path("d.mseed"), path("d.rbf")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");

  for (const char* quality : {"D", "R", "Q", "M"}) {
    r = inspect({"mseed", path("q.rbf"), path("out.mseed"), "--quality", quality});
    ASSERT_EQ(r.exit, 0) << r.err;
    MSRecord* msr = nullptr;
    int records = 0;
    while (ms_readmsr(&msr, path("out.mseed").c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
      EXPECT_EQ(msr->dataquality, quality[0]);
      ++records;
    }
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_GT(records, 0);
  }
  r = inspect({"mseed", path("q.rbf"), path("out.mseed"), "--quality", "X"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_THAT(r.err, HasSubstr("--quality wants D, R, Q or M"));
}

}  // namespace
}  // namespace inspector_test
