// rbf-seedlink's configuration file: what it becomes on the command line,
// how the command line overrides it, and where its errors are reported.
#include "config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

Args optionsOf(const std::string& text) {
  Args options;
  std::string error;
  EXPECT_TRUE(seedlink::configOptions(text, "test.conf", &options, &error)) << error;
  return options;
}

std::string errorOf(const std::string& text) {
  Args options;
  std::string error;
  EXPECT_FALSE(seedlink::configOptions(text, "test.conf", &options, &error)) << text;
  return error;
}

Args commandLine(Args args) {
  args.insert(args.begin(), "rbf-seedlink");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  seedlink::ConfiguredCommandLine line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.exitCode(), -1);
  return Args(line.argv() + 1, line.argv() + line.argc());
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("config_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text = "") {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST(ConfigOptions, EverySettingBecomesItsOption) {
  EXPECT_EQ(optionsOf("listen = \"0.0.0.0\"\n"
                      "port = 18001\n"
                      "allow = [\"10.0.0.0/8\", \"127.0.0.1\"]\n"
                      "organization = \"Observatory\"\n"
                      "[limits]\n"
                      "max-clients = 7\n"
                      "max-per-address = 3\n"
                      "queue-kib = 64\n"
                      "stall-seconds = 2.5\n"
                      "idle-seconds = 60\n"
                      "poll-seconds = 0.1\n"
                      "[[ring]]\n"
                      "file = \"/r/a.rbf\"\n"
                      "stream = \"XX.STA..HHZ\"\n"
                      "[[ring]]\n"
                      "file = \"/r/b.rbf\"\n"),
            (Args{"--listen", "0.0.0.0", "--port", "18001", "--allow", "10.0.0.0/8", "--allow", "127.0.0.1",
                  "--organization", "Observatory", "--max-clients", "7", "--max-per-address", "3", "--queue-kib", "64", "--stall-seconds", "2.5",
                  "--idle-seconds", "60", "--poll-seconds", "0.1", "/r/a.rbf=XX.STA..HHZ", "/r/b.rbf"}));
  EXPECT_EQ(optionsOf("allow = \"192.168.0.0/16\"\n"), (Args{"--allow", "192.168.0.0/16"}));
  EXPECT_EQ(optionsOf("# nothing but a comment\n"), Args{});
}

TEST(ConfigOptions, ErrorsNameLineAndColumn) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"port = \"18000\"\n", "test.conf:1:8: port: a whole number is expected"},
      {"port = 1\nlisten = 5\n", "test.conf:2:10: listen: a text in quotes is expected"},
      {"\n\nprot = 18000\n", "test.conf:3:1: unknown key 'prot'"},
      {"[limits]\nport = 1\n", "test.conf:2:1: unknown key 'port' in [limits]"},
      {"[limits]\npoll-seconds = \"fast\"\n", "test.conf:2:16: poll-seconds: a number is expected"},
      {"allow = [\"10.0.0.0/8\", 3]\n", "test.conf:1:24: allow: every entry is a text in quotes"},
      {"limits = 3\n", "test.conf:1:10: limits: a table ([limits]) is expected"},
      {"[[ring]]\nstream = \"XX.A..HHZ\"\n", "test.conf:1:1: a [[ring]] needs file, folder or pattern"},
      {"[[ring]]\nfile = \"a\"\nfolder = \"b\"\n", "test.conf:3:1: a [[ring]] has one of file, folder and pattern, not file and folder"},
      {"[[ring]]\nfolder = \"b\"\nstream = \"XX.A..HHZ\"\n", "test.conf:3:10: stream names the codes of one file, not of a folder"},
      {"[[ring]]\nfile = \"a\"\nsize = 3\n", "test.conf:3:1: unknown key 'size' in [[ring]]"},
      {"[[ring]]\npattern = \"/r/a.rbf\"\n", "test.conf:2:11: pattern: the last part has no * or ?"},
      {"[[ring]]\nfolder = \"/no/such/folder\"\n", "test.conf:2:10: folder /no/such/folder: "},
      {"[[ring]]\npattern = \"/no/such/folder/*.rbf\"\n", "test.conf:2:11: pattern /no/such/folder: "},
      {"port = 1\nport = 2\n", "test.conf:2:"},
      {"port = \n", "test.conf:1:"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf(c.text);
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.text;
  }
}

TEST_F(TempFolder, FoldersAndPatternsGoOnAsTheyAre) {
  // Not expanded at start: the server finds their rings, also those made later.
  file("a.rbf");
  file("STA_HHZ.rbf");
  // Literal TOML strings, as a Windows path needs them.
  const std::string d = dir_.string();
  EXPECT_EQ(optionsOf("[[ring]]\nfolder = '" + d + "'\n[[ring]]\nfile = '" + d + "/a.rbf'\n"),
            (Args{d, d + "/a.rbf"}));
  EXPECT_EQ(optionsOf("[[ring]]\npattern = '" + d + "/STA_HH?.rbf'\n"), (Args{d + "/STA_HH?.rbf"}));
  EXPECT_EQ(optionsOf("[[ring]]\npattern = '" + d + "/x*.rbf'\n"), (Args{d + "/x*.rbf"}));
  EXPECT_EQ(optionsOf("[[ring]]\npattern = 'x*.rbf'\n"), (Args{"x*.rbf"}));  // in the working folder
}

TEST_F(TempFolder, TheCommandLineOverridesTheFile) {
  const std::string conf =
      file("s.conf", "port = 1\nallow = [\"10.0.0.0/8\"]\n[[ring]]\nfile = \"/r/a.rbf\"\n");
  // The file's options come first, so that the command line's win.
  EXPECT_EQ(commandLine({"--config", conf, "--port", "2"}),
            (Args{"--port", "1", "--allow", "10.0.0.0/8", "/r/a.rbf", "--port", "2"}));
  // Rings and --allow on the command line replace the file's.
  EXPECT_EQ(commandLine({"--port", "2", "/r/b.rbf", "--config", conf}), (Args{"--port", "1", "--allow", "10.0.0.0/8", "--port", "2", "/r/b.rbf"}));
  EXPECT_EQ(commandLine({"--allow", "127.0.0.1", "--config", conf}), (Args{"--port", "1", "/r/a.rbf", "--allow", "127.0.0.1"}));
  // An option's value that looks like a ring is no ring.
  EXPECT_EQ(commandLine({"--organization", "x.rbf", "--config", conf}),
            (Args{"--port", "1", "--allow", "10.0.0.0/8", "/r/a.rbf", "--organization", "x.rbf"}));
  // --version takes no value: the ring after it is the command line's.
  EXPECT_EQ(commandLine({"--version", "/r/b.rbf", "--config", conf}),
            (Args{"--port", "1", "--allow", "10.0.0.0/8", "--version", "/r/b.rbf"}));
  // Without --config the command line stays as it is; --check-config is taken out.
  EXPECT_EQ(commandLine({"--check-config", "/r/c.rbf"}), (Args{"/r/c.rbf"}));
}

TEST_F(TempFolder, AFileThatCannotBeReadStopsWithStatus2) {
  const std::string bad = file("bad.conf", "port = [\n");
  for (const Args& args : {Args{"rbf-seedlink", "--config", (dir_ / "missing.conf").string()},
                           Args{"rbf-seedlink", "--config", bad}, Args{"rbf-seedlink", "--config"}}) {
    Args copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    seedlink::ConfiguredCommandLine line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.exitCode(), 2) << args.back();
  }
  Args check = {"rbf-seedlink", "--check-config"};
  std::vector<char*> argv = {check[0].data(), check[1].data()};
  EXPECT_TRUE(seedlink::ConfiguredCommandLine(2, argv.data()).checkOnly());
}

}  // namespace
