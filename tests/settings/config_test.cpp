#include "config.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace talvoro;
using talvoro::test::read_file;
using talvoro::test::TempAppData;
using talvoro::test::write_file;

namespace {

const char* const DEFAULT_FILE =
    "{\n"
    "  \"model\": \"small.en\",\n"
    "  \"device\": \"cpu\",\n"
    "  \"compute_type\": \"auto\",\n"
    "  \"language\": \"en\",\n"
    "  \"input_device\": null,\n"
    "  \"hotkey\": \"ctrl+alt+w\",\n"
    "  \"history_hotkey\": \"ctrl+alt+v\",\n"
    "  \"record_mode\": \"toggle\",\n"
    "  \"output_mode\": \"paste\",\n"
    "  \"restore_clipboard\": true,\n"
    "  \"trailing_space\": true,\n"
    "  \"play_sounds\": true,\n"
    "  \"vad_filter\": true,\n"
    "  \"initial_prompt\": \"\",\n"
    "  \"min_record_ms\": 250,\n"
    "  \"launch_at_startup\": false,\n"
    "  \"save_transcripts\": false,\n"
    "  \"show_overlay\": true,\n"
    "  \"first_run_done\": false,\n"
    "  \"format_enabled\": true,\n"
    "  \"auto_capitalize\": true,\n"
    "  \"spoken_commands\": true,\n"
    "  \"remove_fillers\": false,\n"
    "  \"ai_format\": false,\n"
    "  \"ai_model\": \"qwen2.5-0.5b\",\n"
    "  \"ai_instructions\": \"\"\n"
    "}";

class ConfigTest : public ::testing::Test {
protected:
    TempAppData appdata;
    QString path() const { return appdata.settings_dir() + "/config.json"; }
    // The value line of one key in the saved file.
    static std::string line_of(const QByteArray& file, const std::string& key)
    {
        for (const QByteArray& line : file.split('\n')) {
            if (line.startsWith(QByteArray("  \"") + key.c_str() + "\""))
                return line.toStdString();
        }
        return {};
    }
};

TEST_F(ConfigTest, MissingFileGivesDefaultsSilentlyAndWritesNothing)
{
    testing::internal::CaptureStdout();
    Config config;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(config.as_dict(), DEFAULTS());
    EXPECT_EQ(config.as_dict().size(), 26u);
    EXPECT_TRUE(QDir(appdata.settings_dir()).exists());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ConfigTest, SavesDefaultsInTheFixedLayout)
{
    Config config;
    config.save();
    EXPECT_EQ(read_file(path()).toStdString(), DEFAULT_FILE);
}

TEST_F(ConfigTest, StringsAreWrittenAsPureAscii)
{
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", R"("caf\u00e9")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"\x7F", R"("\u007f")"},
        {"a/b", R"("a/b")"},
        {"\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
        {"\x01\x1F", R"("\u0001\u001f")"},
        {"~ ", R"("~ ")"},
        {"\xE2\x80\xA6", R"("\u2026")"},
    };
    for (const Case& c : cases) {
        Config config;
        config.set("initial_prompt", c.value);
        config.save();
        const QByteArray file = read_file(path());
        EXPECT_EQ(line_of(file, "initial_prompt"), "  \"initial_prompt\": " + c.written + ",") << c.value;
        for (char ch : file)
            ASSERT_TRUE(static_cast<unsigned char>(ch) < 0x80);
        // The value reads back unchanged.
        EXPECT_EQ(Config().get("initial_prompt"), Json(c.value));
    }
}

TEST_F(ConfigTest, LoadKeepsValuesAsStoredAndUnknownKeysForTheNextSave)
{
    write_file(path(), R"({"min_record_ms": "500", "hotkey": null, "zzz": 1, "ai_model": "x",
                         "model": "base", "input_device": 3, "extra": {"a": [1, 2]}})");
    Config config;
    EXPECT_EQ(config.get("min_record_ms"), Json("500"));
    EXPECT_TRUE(config.get("hotkey").is_null());
    EXPECT_EQ(config.get("input_device"), Json(3));
    EXPECT_TRUE(config.get("zzz").is_null());
    EXPECT_EQ(config.get("zzz", 7), Json(7));
    config.save();
    EXPECT_FALSE(config.as_dict().contains("zzz")) << "no reader sees a key that is no setting";
    const QByteArray file = read_file(path());
    // Keys this version does not know (a newer version's, the user's) survive the save, after
    // the settings, as they were.
    EXPECT_TRUE(file.endsWith("  \"ai_instructions\": \"\",\n  \"zzz\": 1,\n  \"extra\": {\n    \"a\": [\n      1,\n      2\n    ]\n  }\n}"))
        << file.toStdString();
    EXPECT_EQ(line_of(file, "hotkey"), "  \"hotkey\": null,");
    EXPECT_EQ(line_of(file, "min_record_ms"), "  \"min_record_ms\": \"500\",");
    // Keys stand in the fixed order however the file had them.
    EXPECT_LT(file.indexOf("\"model\""), file.indexOf("\"input_device\""));
    EXPECT_LT(file.indexOf("\"input_device\""), file.indexOf("\"hotkey\""));
    EXPECT_LT(file.indexOf("\"min_record_ms\""), file.indexOf("\"ai_model\""));
}

TEST_F(ConfigTest, SetStoresAnyKeyUpdateOnlyKnownOnes)
{
    Config config;
    config.update(Json::parse(R"({"language": "de", "bogus": true, "play_sounds": false})"));
    EXPECT_EQ(config.get("language"), Json("de"));
    EXPECT_EQ(config.get("play_sounds"), Json(false));
    EXPECT_FALSE(config.as_dict().contains("bogus"));

    config.set("custom", "kept");
    config.save();
    const QByteArray file = read_file(path());
    EXPECT_TRUE(file.endsWith("  \"custom\": \"kept\"\n}"));
    EXPECT_TRUE(Config().get("custom").is_null());  // the next load ignores it

    // as_dict is a copy.
    Json copy = config.as_dict();
    copy["language"] = "fr";
    EXPECT_EQ(config.get("language"), Json("de"));
}

TEST_F(ConfigTest, BadFilesGiveDefaultsAndAreReplacedOnSave)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", ""},
        {"not json", "{\"model\": "},
        {"array at top", "[1, 2]"},
        {"number at top", "42"},
        {"not utf-8", "{\"model\": \"b\xFF\"}"},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(path(), bytes);
        testing::internal::CaptureStdout();
        Config config;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("[config] failed to load, using defaults: ", 0), 0u) << name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << name;
        EXPECT_EQ(config.as_dict(), DEFAULTS()) << name;
        config.save();
        EXPECT_EQ(read_file(path()).toStdString(), DEFAULT_FILE) << name;
    }
}

TEST_F(ConfigTest, FailedSaveKeepsTheOldFile)
{
    Config config;
    config.set("initial_prompt", std::string(4000, 'x'));
    config.save();
    const QByteArray before = read_file(path());

    // A file-size limit makes the write fail part-way, as a full disk would.
    config.set("initial_prompt", std::string(8000, 'y'));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2048;
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStdout();
    config.save();
    const std::string out = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(out.rfind("[config] failed to save: ", 0), 0u) << out;
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(QDir(appdata.settings_dir()).entryList(QDir::Files), QStringList{"config.json"});
    // The new value stays in effect in memory.
    EXPECT_EQ(config.get("initial_prompt"), Json(std::string(8000, 'y')));
}

TEST(ConfigDir, FallsBackToTheHomeFolderWithoutAppData)
{
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    for (const char* appdata : {static_cast<const char*>(nullptr), ""}) {
        if (appdata)
            qputenv("APPDATA", appdata);
        else
            qunsetenv("APPDATA");
        EXPECT_EQ(config_dir(), QDir(home.path()).filePath("Talvoro"));
        EXPECT_TRUE(QDir(config_dir()).exists());
    }
    qputenv("HOME", old_home);
}

TEST(ConfigDir, UsesAppDataWhenSet)
{
    TempAppData appdata;
    EXPECT_EQ(config_dir(), appdata.settings_dir());
}

}  // namespace
