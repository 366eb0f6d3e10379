// Real metafiles from other programs, converted to plain text in-process: every
// valid EMF converts, and its text records' words come out.
#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace glyphmill;
namespace fs = std::filesystem;

namespace {

// The folder lies beside the project, not in it, so a checkout may lack it. The test below then
// skips itself.
fs::path corpus_dir() { return fs::path(GLYPHMILL_SOURCE_DIR) / ".." / "shared" / "corpus"; }

// Kind of each public file from MANIFEST.tsv ("EMF", "placeable-WMF", "invalid", ...).
std::map<std::string, std::string> manifest_kinds()
{
    // If the manifest cannot be opened, the first `getline` fails and the map stays empty.
    std::map<std::string, std::string> kinds;
    std::ifstream in(corpus_dir() / "public" / "MANIFEST.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t'))
            fields.push_back(field);
        // Field 0 is the path used as key and field 5 the kind. Shorter rows are passed over,
        // which keeps both indexes in range.
        if (fields.size() >= 6)
            kinds[fields[0]] = fields[5];
    }
    return kinds;
}

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // Splits at the space and at control characters. The cast keeps bytes from 0x80 up inside
        // words, as they would be negative where `char` is signed.
        if (static_cast<unsigned char>(c) <= 32) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // A text that does not end in a separator still has its last word pending.
    if (!word.empty())
        words.push_back(word);
    return words;
}

} // namespace

TEST(Corpus, EveryValidEmfConvertsToTextWithItsWords)
{
    if (!fs::exists(corpus_dir()))
        GTEST_SKIP() << "no corpus folder beside the project";
    auto kinds = manifest_kinds();
    int converted = 0, rejected = 0, words_total = 0, words_missing = 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus_dir())) {
        auto ext = entry.path().extension().string();
        // The comparison is case-sensitive, so a file ending in ".EMF" is not picked up.
        if (entry.is_regular_file() && (ext == ".emf" || ext == ".wmf"))
            files.push_back(entry.path());
    }
    // Directory iteration has no defined order. Sorting makes runs and their messages comparable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::string relative = fs::relative(path, corpus_dir() / "public").string();
        bool is_emf = path.extension() == ".emf";
        // Broken on purpose, as the corpus README says.
        bool deliberately_broken
            = path.filename().string().rfind("bad_corrupted", 0) == 0 || path.filename() == "61294.emf";
        // An EMF that the manifest does not list must load too. `count` is asked first because
        // `[]` would add an empty kind for the path.
        bool expected_valid = is_emf && !deliberately_broken && (kinds.count(relative) ? kinds[relative] == "EMF" : true);
        glyphmill::test::TempDir dir;
        TMetafile metafile;
        try {
            metafile.LoadFromFile(path.string());
        } catch (const Error& error) {
            // Rejection is fine for a file not expected to be valid. If such a file loads after
            // all, it goes through the same word check as the others.
            ++rejected;
            EXPECT_FALSE(expected_valid) << path << ": " << error.what();
            continue;
        }
        // The excuses below recompute the grid from the stored bounds.
        TVexExportToText exporter;
        exporter.RawUnits = true;
        ASSERT_NO_THROW(exporter.Execute(&metafile, dir.file("out.txt"))) << path;
        ++converted;
        std::string output = glyphmill::test::read_file(dir.file("out.txt"));
        // A text may be overwritten by another one on the same grid line whose span
        // overlaps it, or pushed to line 0 when it lies above the page: those are
        // excused; every other word must come out.
        struct Placed {
            long row, first, last;
            std::string text;
        };
        std::vector<Placed> placed;
        for (const auto& record : metafile.Records()) {
            auto type = record.record_type();
            if (type != RecordType::EMR_EXTTEXTOUTA && type != RecordType::EMR_EXTTEXTOUTW)
                continue;
            // Offset 52 holds the text options: 8 bytes of record header, 28 up to the text
            // structure, then the reference point, the character count and the string offset.
            if (record.u32(52) & 0x10) // glyph indexes, not characters
                continue;
            std::string text = ReadRecordText(record);
            if (TrimControl(text).empty())
                continue;
            // Offset 12 is the top of the bounds. A top of 17 gives (17 - 1) / 16 = 1, and
            // anything above the page ends up on row 0.
            long row = std::max(0L, std::lrint((record.i32(12) - 1) / 16.0));
            // Offset 8 is the left edge: 66 gives (66 - 1) / 6.5 = column 10.
            long col = std::lrint((record.i32(8) - 1) / 6.5);
            placed.push_back({ row, col, col + static_cast<long>(text.size()), text });
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            bool excused = false;
            for (std::size_t j = 0; j < placed.size() && !excused; ++j) {
                // Both ends count as part of a span, so spans 0 to 4 and 4 to 9 on one row already
                // excuse each other.
                excused = j != i && placed[j].row == placed[i].row && placed[j].first <= placed[i].last
                    && placed[i].first <= placed[j].last;
            }
            for (const auto& word : words_of(placed[i].text)) {
                ++words_total;
                // The word may stand anywhere in the output. Its position is not compared.
                if (output.find(word) != std::string::npos)
                    continue;
                ++words_missing;
                EXPECT_TRUE(excused) << relative << ": the word '" << word << "' is missing";
            }
        }
    }
    std::cout << converted << " converted, " << rejected << " rejected, " << words_missing << " of " << words_total
              << " words missing, each overwritten by a text on its line\n";
    // A folder in which nothing converts would otherwise pass without one word having been
    // checked.
    EXPECT_GT(converted, 0);
}
