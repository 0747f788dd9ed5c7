// Keywords over a scanned library named the way real libraries are (CamelCase,
// folders, numbers) and kept under a folder named like a keyword: every word
// the keyword field offers is one the build finds, and the folders the
// library sits in match none of its files.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/candidate_pool.h"
#include "engine/keyword_query.h"
#include "library/folder_scan.h"
#include "library/keyword_index.h"
#include "library/library.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 8000;

class ScannedLibraryKeywords : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.file("engine/SoundsLib");
        for (const char* relative : {
                 "Drums/Kicks/PearlKick-Hard.wav", "Drums/Kicks/PearlKick-Soft.wav", "Drums/Kicks/808Kick_01.wav",
                 "Drums/HiHats/HiHatOpen_02.wav", "Drums/HiHats/HiHatClosed_01.wav", "Drums/Snares/SnareRim01.wav",
                 "Drums/Snares/snare_brush_03.wav", "Foley/Footsteps/GravelStep_03.wav",
                 "Foley/Footsteps/WoodStepHeavy.wav", "Weapons/SwordSwing-Light.wav", "Weapons/MagicZap02.wav",
                 "UI/ClickSoft.wav", "SFXPack_Whoosh.wav"}) {
            const std::string path = root + "/" + relative;
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(440.0, 0.3, kRate), 1, kRate));
        }
        StartFolderScan(library, root, true, -1, false);
        if (library.scanThread.joinable()) library.scanThread.join();
        UpdateLibrary(library, 0.0);
        ASSERT_EQ(library.palettes.size(), 1u);
        ASSERT_EQ(library.palettes[0].files.size(), 13u);
        pool = GatherCandidateFiles(library.palettes, -1, nullptr);
    }

    int FilesMatching(const std::string& word) const {
        int n = 0;
        for (const LibraryFile* file : pool) n += KeywordStrength(*file, KeywordTerm{word, kKeywordOptional}) > 0;
        return n;
    }

    test::TempDir dir;
    std::string root;
    Library library;
    CandidatePool pool;
};

TEST_F(ScannedLibraryKeywords, EveryWordTheFieldOffersFindsAFile) {
    // The field asks for completions of every two-letter start a word has.
    std::set<std::string> offered;
    std::set<std::string> lowered;
    std::vector<KeywordSuggestion> out;
    for (const KeywordEntry& entry : library.keywordIndex.entries) {
        SuggestKeywords(library.keywordIndex, entry.word.substr(0, 2), out, 8);
        for (const KeywordSuggestion& s : out) {
            offered.emplace(s.commonForm);
            std::string lower(s.commonForm);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            lowered.insert(lower);
        }
    }
    ASSERT_FALSE(offered.empty());
    for (const std::string& word : offered) {
        SCOPED_TRACE(word);
        EXPECT_GE(FilesMatching(word), 1);
    }
    // The words split at a case change are among them, and find their files.
    for (const char* word : {"kick", "hat", "snare", "step", "swing"}) EXPECT_EQ(lowered.count(word), 1u) << word;
    EXPECT_EQ(FilesMatching("kick"), 3);   // PearlKick twice, and 808Kick
    EXPECT_EQ(FilesMatching("hat"), 2);    // HiHatOpen, HiHatClosed
    EXPECT_EQ(FilesMatching("snare"), 2);  // SnareRim01, snare_brush
    // Nothing above the library is offered.
    EXPECT_EQ(lowered.count("engine"), 0u);
}

TEST_F(ScannedLibraryKeywords, FoldersAboveTheLibraryMatchNoneOfItsFiles) {
    struct Case {
        const char* word;
        int files;
    };
    const std::vector<Case> cases = {
        {"engine", 0},  // the folder the library is kept in
        {"kicks", 3},   // a folder inside it still counts
        {"foley", 2},
        {"drums", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(FilesMatching(c.word), c.files);
    }
    // The build then names the word that found nothing.
    EXPECT_EQ(UnmatchedKeywords(pool, ParseKeywordQuery("engine")), std::vector<std::string>{"engine"});
    EXPECT_EQ(UnmatchedKeywords(pool, ParseKeywordQuery("engine kick")), std::vector<std::string>{"engine"});
    EXPECT_TRUE(UnmatchedKeywords(pool, ParseKeywordQuery("kick foley")).empty());
}

}  // namespace
}  // namespace korvel
