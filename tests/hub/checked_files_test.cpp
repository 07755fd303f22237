// Cached model files checked against their sums before use: a damaged blob is found, moved aside
// and fetched again from the hub stand-in; a verdict is remembered per size and time, so only a
// changed file is hashed again, and a repair hashes every file whatever is remembered.
#include "damaged_file.h"
#include "downloads_fixture.h"
#include "file_checks.h"
#include "model_checks.h"
#include "model_files.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

struct DamageCase {
    const char* name;
    bool vad;  // the voice-activity file, else the Whisper file
    bool cut;
};

class DamagedBlobTest : public DownloadsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedBlobTest, IsMovedAsideAndFetchedAgain)
{
    const DamageCase& c = GetParam();
    download("tiny.en");
    ASSERT_TRUE(is_cached("tiny.en"));
    const std::string repo = c.vad ? VAD : WHISPER;
    const QByteArray& good = c.vad ? vad : model;
    const QString blob = blob_path(repo, good);
    damage_file(blob, c.cut, false);
    const int fetched = server.downloads();

    const std::vector<QString> lines = set_aside_damaged_files("tiny.en", false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].contains(c.vad ? VAD_FILE : "ggml-tiny.en.bin")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("SHA-256 does not match")) << lines[0].toStdString();
    EXPECT_FALSE(is_cached("tiny.en")) << "the damaged file is no longer in the cache";
    const QString aside = hub::repo_folder(QString::fromStdString(repo), hub.cache()) + "/damaged/" +
                          QFileInfo(blob).fileName();
    EXPECT_TRUE(QFileInfo::exists(aside)) << "the damaged file is kept aside";

    download("tiny.en");
    EXPECT_EQ(server.downloads(), fetched + 1) << "only the damaged file is fetched again";
    EXPECT_EQ(read_file(blob), good);
    EXPECT_TRUE(set_aside_damaged_files("tiny.en", true).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedBlobTest,
                         ::testing::Values(DamageCase{"VoiceActivityBytesChanged", true, false},
                                           DamageCase{"VoiceActivityCut", true, true},
                                           DamageCase{"WhisperBytesChanged", false, false},
                                           DamageCase{"WhisperCut", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadsTest, ARememberedVerdictHoldsUntilTheFileChangesAndARepairHashesAgain)
{
    download("tiny.en");
    const QString blob = blob_path(VAD, vad);
    // Damage that keeps the size and the time goes unseen by the check at start, which trusts
    // what it remembered for them, and is found by a repair.
    damage_file(blob, false, true);
    EXPECT_TRUE(set_aside_damaged_files("tiny.en", false).empty());
    EXPECT_EQ(damaged_model_files("tiny.en", "int8", true).size(), 1u);
    // A new time is a change: the check hashes the file again.
    set_file_time(blob, QDateTime::currentDateTime().addSecs(60));
    EXPECT_EQ(damaged_model_files("tiny.en", "int8", false).size(), 1u);
}

TEST_F(DownloadsTest, AFileNotNamedByItsSumIsCheckedAgainstTheSumRecordedAtDownload)
{
    // A blob that had to be moved into its snapshot (no links on the drive) has the file's
    // name, not its sum.
    const QString repo_dir = hub::repo_folder(QString::fromStdString(VAD), hub.cache());
    const QString file = seed_cache(hub.cache(), QString::fromStdString(VAD), VAD_FILE, vad);
    hub::record_sum(file);
    EXPECT_EQ(hub::check_cached_file(file), "");
    damage_file(file, false, false);
    EXPECT_TRUE(hub::check_cached_file(file).contains("not the one it had when downloaded"));
    damage_file(file, true, false);
    EXPECT_TRUE(hub::check_cached_file(file).contains("bytes, not the"));
    const QString aside = hub::set_aside(file);
    EXPECT_EQ(aside, repo_dir + "/damaged/" + VAD_FILE);
    EXPECT_FALSE(cached_vad_file().has_value());
}

}  // namespace
