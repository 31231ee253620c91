/*
 * Pins how catalogue entries are read from JSON and written back. Each table row is written to
 * pieces.json in a fresh temporary folder, load_pieces is given the folder, and the whole list is
 * compared, so order and field values both count. An empty list is the answer to an empty array
 * and to refused content alike. The writer is checked against exact text first, then by passing
 * its output back through parse_pieces.
 */
#include "app/pieces.h"

#include "tests/app/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>

namespace app {
namespace {

using test_support::TempDir;
using test_support::write_bytes;

// Gain 1, transpose 0 and the empty source and license are what the reader fills in for absent
// keys; the "defaults" row compares MINIMAL with this record.
PieceInfo piece(std::string id, std::string file = "a.mid") {
    return PieceInfo{std::move(id), "Title", "Composer", std::move(file), 1.0f, 0, "", ""};
}

struct CatalogueCase {
    const char* name;
    std::string content;
    std::vector<PieceInfo> pieces;
};

// googletest finds this by argument-dependent lookup and prints the row's name in place of its raw
// content.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadPieces : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(LoadPieces, FileContentGivesCatalogue) {
    const auto& c = GetParam();
    TempDir tmp;
    write_bytes(tmp / "pieces.json", c.content);
    EXPECT_EQ(load_pieces(tmp.path()), c.pieces);
}

constexpr const char* MINIMAL =
    R"({"id":"x","title":"Title","composer":"Composer","file":"a.mid"})";

// The fixed part ends in a comma, so members must not be empty: a trailing comma makes the reader
// refuse the whole file.
std::string with(const std::string& members) {
    return R"([{"id":"x","title":"Title","composer":"Composer","file":"a.mid",)" + members + "}]";
}

// Numbers are not clamped on reading: a transpose of 30 stays 30. A gain of -1e39 fits a double
// but passes float's limit of about 3.4e38 and becomes minus infinity, while 1e400 overflows even
// a double and is refused.
PieceInfo x_with(float gain, std::int32_t transpose) {
    PieceInfo p = piece("x");
    p.gain = gain;
    p.transpose = transpose;
    return p;
}

// One bad entry empties the whole catalogue, valid neighbours included. An entry may be an object
// or an array of four to eight values in the order id, title, composer, file, gain, transpose,
// source, license. Transpose must be written as an integer within 32 bits, so 2.0, 1e1 and
// 2147483648 (one past the maximum) are refused.
INSTANTIATE_TEST_SUITE_P(
    Catalogues, LoadPieces,
    testing::Values(
        CatalogueCase{"empty array", " [ ]\n", {}}, CatalogueCase{"object at the top", MINIMAL, {}},
        CatalogueCase{"defaults", std::string("[") + MINIMAL + "]", {piece("x")}},
        CatalogueCase{"all fields",
                      R"([{"license":"CC0","source":"s","transpose":-3,"gain":0.75,
                           "file":"b/c.mid","composer":"C","title":"T","id":"p1"}])",
                      {PieceInfo{"p1", "T", "C", "b/c.mid", 0.75f, -3, "s", "CC0"}}},
        CatalogueCase{"file order and repeated ids",
                      R"([["b","Title","Composer","a.mid"],["a","Title","Composer","a.mid"],
                          ["b","Title","Composer","z.mid"]])",
                      {piece("b"), piece("a"), piece("b", "z.mid")}},
        CatalogueCase{"one entry lacking file",
                      std::string("[") + MINIMAL + R"(,{"id":"y","title":"","composer":""}])",
                      {}},
        CatalogueCase{"source null", with(R"("source":null)"), {}},
        CatalogueCase{"transpose kept unclamped", with(R"("transpose":30)"), {x_with(1.0f, 30)}},
        CatalogueCase{"transpose 2.0", with(R"("transpose":2.0)"), {}},
        CatalogueCase{"transpose 1e1", with(R"("transpose":1e1)"), {}},
        CatalogueCase{"transpose beyond 32 bits", with(R"("transpose":2147483648)"), {}},
        CatalogueCase{"gain kept unclamped", with(R"("gain":10)"), {x_with(10.0f, 0)}},
        CatalogueCase{"gain too large for a float",
                      with(R"("gain":-1e39)"),
                      {x_with(-std::numeric_limits<float>::infinity(), 0)}},
        CatalogueCase{"gain too large for a double", with(R"("gain":1e400)"), {}},
        CatalogueCase{"gain as a string", with(R"("gain":"1")"), {}},
        CatalogueCase{
            "unknown key skipped", with(R"("year":[1,{"a":null}],"Gain":"x")"), {piece("x")}},
        CatalogueCase{"known key twice", with(R"("id":"y")"), {}},
        CatalogueCase{"four values", R"([["x","Title","Composer","a.mid"]])", {piece("x")}},
        CatalogueCase{"eight values",
                      R"([["x","T","C","f",2,1,"s","l"]])",
                      {PieceInfo{"x", "T", "C", "f", 2.0f, 1, "s", "l"}}},
        CatalogueCase{"three values", R"([["x","Title","Composer"]])", {}},
        CatalogueCase{"nine values", R"([["x","T","C","f",2,1,"s","l","extra"]])", {}},
        CatalogueCase{"an entry that is a string", R"(["x"])", {}},
        CatalogueCase{"byte-order mark", std::string("\xEF\xBB\xBF[") + MINIMAL + "]", {}},
        CatalogueCase{"text after the array", std::string("[") + MINIMAL + "] x", {}},
        CatalogueCase{"trailing comma", std::string("[") + MINIMAL + ",]", {}},
        CatalogueCase{"keys are case-sensitive",
                      R"([{"ID":"x","title":"Title","composer":"Composer","file":"a.mid"}])",
                      {}},
        CatalogueCase{"escaped key",
                      R"([{"\u0069d":"x","title":"Title","composer":"Composer","file":"a.mid"}])",
                      {piece("x")}}));

TEST(LoadPieces, NoFileOrNoFolderGivesAnEmptyCatalogue) {
    TempDir tmp;
    EXPECT_TRUE(load_pieces(tmp.path()).empty());
    EXPECT_TRUE(load_pieces(tmp / "missing").empty());
    // A folder bearing the file's name passes an existence check but has no content to read; that
    // too must end in an empty list.
    std::filesystem::create_directories(tmp / "pieces.json");
    EXPECT_TRUE(load_pieces(tmp.path()).empty());
}

TEST(WritePiece, CompactObjectWithAllEightKeys) {
    struct Case {
        PieceInfo piece;
        const char* json;
    };
    // Whole gains keep a decimal point, and infinity, which JSON cannot express as a number,
    // becomes null.
    const Case cases[] = {
        {piece("x"),
         R"({"id":"x","title":"Title","composer":"Composer","file":"a.mid","gain":1.0,"transpose":0,"source":"","license":""})"},
        {PieceInfo{"a\"b", "T\n", "C/D", "f\\g", 10.0f, -30, "s", "l"},
         R"({"id":"a\"b","title":"T\n","composer":"C/D","file":"f\\g","gain":10.0,"transpose":-30,"source":"s","license":"l"})"},
        {x_with(std::numeric_limits<float>::infinity(), 0),
         R"({"id":"x","title":"Title","composer":"Composer","file":"a.mid","gain":null,"transpose":0,"source":"","license":""})"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_piece(out, c.piece);
        EXPECT_EQ(out, c.json);
    }
}

// write_piece appends to the string, so the brackets around its output make a one-entry array. The
// gain 0.3f needs enough digits to come back as the same float, and the control character in the
// title has to survive escaping.
TEST(WritePiece, ReadsBackAsTheSameEntry) {
    const PieceInfo original{"id", "Tïtle \x01", "C", "f.mid", 0.3f, 12, "src", "lic"};
    std::string text = "[";
    write_piece(text, original);
    text += "]";
    const auto parsed = parse_pieces(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, std::vector<PieceInfo>{original});
}

} // namespace
} // namespace app
