// Opening and closing index files: the production index with its table,
// header and tag-header faults, tags in order with their attributes,
// sharing between handles, finding tags and index handles by name, the
// index lock byte, and the free-block chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "index/format.h"
#include "testing/mdx_image.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::dbfBytes;
using testing::numberedRows;
using testing::plainFields;
using testing::doubleKey;
using testing::MdxImage;
using testing::MdxLayout;
using testing::mdxBytes;
using testing::numericKey;
using testing::TagImage;
using testing::tagImage;
using testing::Context;
using testing::shownMessages;

// Three tags over the fields ID (N 6), NAME (C 10), BORN (D 8), OK (L 1).
MdxImage threeTags(unsigned blockSize = 1024) {
  MdxImage image;
  image.blockSize = blockSize;
  image.dataName = "PEOPLE";
  TagImage id = tagImage("ID", 'N', 12, "ID");
  id.keys = {{numericKey(1), 1}, {numericKey(2), 2}};
  TagImage name = tagImage("NAME", 'C', 10, "NAME");
  name.unique = true;
  name.descending = true;
  TagImage born = tagImage("BORN", 'D', 8, "BORN");
  // The filter is given only when blocks are at least 1024 bytes, because a filter in a 512-byte
  // tag header block is refused (see FilterInA512ByteBlockIsRefused); that way threeTags(512)
  // still yields an index that opens.
  born.filter = blockSize >= 1024 ? "OK" : "";
  // Stored in BORN's tag header and read back at open: TagsAreListedInOrderWithTheirAttributes
  // expects filterHit 1 on the tag file.
  born.filterHit = 1;
  // BORN gets one key, pointing at record 2, so its tree is not empty; ID has two keys and NAME
  // none.
  born.keys = {{doubleKey(2460311.0), 2}};
  image.tags = {id, name, born};
  return image;
}

// Each test builds a table and its .MDX in the test directory dir through write(), then opens them
// with the shared context c4 and checks what the engine keeps in its lists and handles.
class IndexOpenTest : public testing::RecordsTest {
 protected:
  // A table of plainFields() with two records, flagged as having a
  // production index when production is set, and beside it its .MDX.
  std::string table(const std::string &base, const MdxImage &image, bool production = true,
                    MdxLayout *layout = nullptr) {
    std::string dbf = dbfBytes(plainFields(), numberedRows(2));
    // The .MDX is written under the same base name as the .DBF, so the flagged table finds it
    // beside itself; layout, when given, receives the page numbers mdxBytes chose, which the
    // damage and reread tests patch by offset.
    if (production) dbf[28] = 0x01;
    write(base + ".MDX", mdxBytes(image, layout));
    return write(base + ".DBF", dbf);
  }

  DATA4 *openWith(const std::string &path, int autoOpen) {
    // autoOpen holds only for this one open and is put back to 1 afterwards, so that d4openClone
    // and the later opens in a test start from the usual setting.
    c4.autoOpen = autoOpen;
    DATA4 *data = d4open(&c4, path.c_str());
    c4.autoOpen = 1;
    return data;
  }

  std::vector<std::string> tagNames(DATA4 *data) {
    std::vector<std::string> names;
    // d4tagNext(data, nullptr) gives the first tag, and the walk runs across every index handle of
    // the table in turn, so the result holds the production tags followed by those of any index
    // opened later.
    for (TAG4 *tag = d4tagNext(data, nullptr); tag != nullptr; tag = d4tagNext(data, tag)) names.push_back(t4alias(tag));
    return names;
  }

  // other.mdx: an index of the table that is not its production index, with
  // one tag, OK_TAG.
  void writeOtherIndex() {
    MdxImage other;
    other.production = false;
    other.tags = {tagImage("OK_TAG", 'C', 10, "NAME")};
    write("other.mdx", mdxBytes(other));
  }

  // Nothing of an index or a table is left open in the context.
  void expectNothingOpen() {
    // Both lists are checked, so a shared data file left behind after its last handle closed is
    // caught, not only a leftover handle.
    EXPECT_EQ(0u, c4.dataList.count);
    EXPECT_EQ(0u, c4.dataFileList.count);
  }

  // Both the code and the shown messages are cleared, because later checks read
  // shownMessages().front() and expect it to belong to the case being run.
  void clearError() {
    c4.errorCode = 0;
    shownMessages().clear();
  }
};

TEST_F(IndexOpenTest, ProductionIndexOpensWithItsTableWhenAutoOpenIsOn) {
  const std::string path = table("people", threeTags());
  // With autoOpen 0 the flagged table still opens, but no index is attached, neither to the handle
  // nor to the shared data file, and productionOpen stays 0.
  DATA4 *plain = openWith(path, 0);
  ASSERT_NE(nullptr, plain) << Context::lastMessage();
  EXPECT_EQ(0u, plain->indexes.count);
  EXPECT_EQ(0u, plain->dataFile->indexes.count);
  EXPECT_EQ(0, plain->dataFile->productionOpen);
  EXPECT_EQ(0, d4close(plain));

  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  EXPECT_EQ(1, data->dataFile->productionOpen);
  ASSERT_EQ(1u, data->indexes.count);
  INDEX4 *index = d4index(data, nullptr);
  ASSERT_NE(nullptr, index);
  EXPECT_EQ(1, index4isProduction(i4getIndexFileDo(index)));
  EXPECT_EQ(dir / "people.MDX", i4fileName(index));
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

TEST_F(IndexOpenTest, TagsAreListedInOrderWithTheirAttributes) {
  const std::string path = table("people", threeTags());
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "BORN"}), tagNames(data));

  struct Expect {
    const char *name, *expression, *filter;
    int keyLen, unique, descending;
  };
  // NAME's unique flag in the image comes back as r4uniqueContinue, both from t4unique and in the
  // TAG4INFO entry.
  const Expect expected[] = {{"ID", "ID", "", 12, 0, 0},
                             {"NAME", "NAME", "", 10, r4uniqueContinue, r4descending},
                             {"BORN", "BORN", "OK", 8, 0, 0}};
  INDEX4 *index = d4index(data, nullptr);
  TAG4INFO *info = i4tagInfo(index);
  ASSERT_NE(nullptr, info);
  // Each tag is checked twice: through its TAG4 accessors and through the TAG4INFO array, whose
  // entries follow the table's tag order.
  for (int i = 0; i < 3; ++i) {
    const Expect &e = expected[i];
    SCOPED_TRACE(e.name);
    TAG4 *tag = d4tag(data, e.name);
    ASSERT_NE(nullptr, tag);
    EXPECT_EQ(e.keyLen, t4keyLenExported(tag));
    EXPECT_EQ(e.unique, t4unique(tag));
    EXPECT_EQ(e.descending, t4descending(tag));
    EXPECT_STREQ(e.expression, t4getExprSource(tag));
    EXPECT_EQ(dir / "people.MDX", t4fileName(tag));
    EXPECT_STREQ(e.name, info[i].name);
    EXPECT_STREQ(e.expression, info[i].expression);
    EXPECT_STREQ(e.filter, info[i].filter);
    EXPECT_EQ(e.unique, info[i].unique);
    EXPECT_EQ(e.descending, info[i].descending);
  }
  // The TAG4INFO array ends with an entry whose name is null, which is why index 3 is read after
  // the three tags.
  EXPECT_EQ(nullptr, info[3].name);
  u4freeDefault(info);

  TFILE4 *born = t4getTagFile(d4tag(data, "BORN"));
  EXPECT_EQ(1, born->filterHit);
  // The root stays -1 right after the open, even though BORN has a key.
  EXPECT_EQ(-1, born->header.root) << "the root page is read at the first descent";
  // The filter "OK" is compiled against the logical field OK, so its result type is 'L'.
  EXPECT_EQ('L', born->filter->resultType);
  EXPECT_EQ(0, d4close(data));
}

TEST_F(IndexOpenTest, TagOrderRunsOverEveryIndexHandleBothWays) {
  const std::string path = table("people", threeTags());
  writeOtherIndex();
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  // The name is given in upper case and without extension, while the file was written as
  // other.mdx; the open still finds it.
  INDEX4 *second = i4open(data, (dir / "OTHER").c_str());
  ASSERT_NE(nullptr, second) << Context::lastMessage();
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "BORN", "OK_TAG"}), tagNames(data));
  std::vector<std::string> backwards;
  for (TAG4 *tag = d4tagPrev(data, nullptr); tag != nullptr; tag = d4tagPrev(data, tag)) backwards.push_back(t4alias(tag));
  EXPECT_EQ((std::vector<std::string>{"OK_TAG", "BORN", "NAME", "ID"}), backwards);

  // With no tag selected, the default tag is the first one, ID; once a tag is selected,
  // d4tagDefault follows the selection.
  EXPECT_EQ(d4tag(data, "ID"), d4tagDefault(data));
  EXPECT_EQ(data, d4tagSelect(data, d4tag(data, "OK_TAG")));
  EXPECT_EQ(d4tag(data, "OK_TAG"), d4tagSelected(data));
  EXPECT_EQ(d4tag(data, "OK_TAG"), d4tagDefault(data));
  // Closing the index handle of the selected tag selects record order.
  EXPECT_EQ(0, i4close(second));
  EXPECT_EQ(nullptr, d4tagSelected(data));
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "BORN"}), tagNames(data));
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

// IDENTIFIER fills the ten characters: "IDENTIFIERS" still finds it because only the first ten
// count, while the prefixes "IDENT" and "NAM" and the empty name match nothing.
TEST_F(IndexOpenTest, TagNamesMatchUpperCasedOnTheirFirstTenCharacters) {
  MdxImage image = threeTags();
  image.tags[0].name = "IDENTIFIER";
  const std::string path = table("people", image);
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  INDEX4 *index = d4index(data, nullptr);
  struct Case {
    const char *name;
    const char *found;  // null: not found
  };
  const Case cases[] = {{"name", "NAME"},           {"Born", "BORN"},  {"identifier", "IDENTIFIER"},
                        {"IDENTIFIERS", "IDENTIFIER"}, {"IDENT", nullptr}, {"NAM", nullptr},
                        {"", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is tried through the table (d4tag) and through the index handle (i4tag), with the
    // same expected outcome.
    for (bool viaTable : {true, false}) {
      clearError();
      c4.errTagName = 1;
      TAG4 *tag = viaTable ? d4tag(data, c.name) : i4tag(index, c.name);
      if (c.found != nullptr) {
        ASSERT_NE(nullptr, tag);
        EXPECT_STREQ(c.found, t4alias(tag));
        EXPECT_TRUE(shownMessages().empty());
        continue;
      }
      EXPECT_EQ(nullptr, tag);
      EXPECT_EQ(err::kTagName, c4.errorCode);
      EXPECT_NE(std::string::npos, Context::lastMessage().find(c.name));
      clearError();
      c4.errTagName = 0;
      EXPECT_EQ(nullptr, viaTable ? d4tag(data, c.name) : i4tag(index, c.name));
      EXPECT_EQ(0, c4.errorCode);
      EXPECT_TRUE(shownMessages().empty());
    }
  }
  // Put back before the close so the setting does not leak into the fixture's teardown.
  c4.errTagName = 1;
  EXPECT_EQ(0, d4close(data));
}

TEST_F(IndexOpenTest, IndexHandlesAreFoundByName) {
  const std::string path = table("people", threeTags());
  writeOtherIndex();
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  INDEX4 *production = d4index(data, nullptr);
  INDEX4 *second = i4open(data, (dir / "other").c_str());
  ASSERT_NE(nullptr, second) << Context::lastMessage();
  struct Case {
    const char *name;
    INDEX4 *found;
  };
  // d4index accepts the base name or the base name with .mdx, in any case; a different extension
  // such as .ndx or an unknown name finds nothing, and no message is shown.
  const Case cases[] = {{"people", production},     {"PEOPLE.MDX", production}, {"people.mdx", production},
                        {"other", second},          {"OTHER.MDX", second},      {"other.mdx", second},
                        {"other.ndx", nullptr},     {"nothing", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, d4index(data, c.name));
  }
  EXPECT_TRUE(shownMessages().empty());

  // By lock owner and full file name across the context.
  EXPECT_EQ(second, code4index(&c4, data->handleId, i4fileName(second)));
  EXPECT_EQ(production, code4index(&c4, data->handleId, (dir / "people.MDX").c_str()));
  EXPECT_EQ(nullptr, code4index(&c4, data->handleId + 1, i4fileName(second)));
  EXPECT_EQ(nullptr, code4index(&c4, data->handleId, (dir / "PEOPLE.MDX").c_str()));
  // Handle id 0 is treated as a missing parameter and sets err::kParmNull, unlike the plain misses
  // above.
  EXPECT_EQ(nullptr, code4index(&c4, 0, i4fileName(second)));
  EXPECT_EQ(err::kParmNull, c4.errorCode);
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

TEST_F(IndexOpenTest, ProductionIndexIsFoundWhateverTheCaseOfItsName) {
  std::filesystem::create_directory(dir / "data");
  MdxImage image = threeTags();
  std::string dbf = dbfBytes(plainFields(), numberedRows(2));
  dbf[28] = 0x01;
  write("data/level_2.dbf", dbf);
  write("data/level_2.mdx", mdxBytes(image));
  // The table is named with a backslash and in upper case, yet data/level_2.dbf opens, and its
  // lower-case level_2.mdx is found as the production index; i4fileName reports the name as it is
  // on disk.
  DATA4 *data = openWith(dir / "DATA\\LEVEL_2", 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  EXPECT_EQ(1, data->dataFile->productionOpen);
  EXPECT_EQ(dir / "data/level_2.mdx", i4fileName(d4index(data, "LEVEL_2")));
  // Opening the same index file again for the handle that already has it fails with
  // err::kInstance.
  INDEX4 *again = i4open(data, (dir.path() + "/DATA\\LEVEL_2").c_str());
  EXPECT_EQ(nullptr, again) << "the same file twice for one handle";
  EXPECT_EQ(err::kInstance, c4.errorCode);
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

TEST_F(IndexOpenTest, HandlesOfOneTableShareTheIndexFile) {
  const std::string path = table("people", threeTags());
  // singleOpen 0 lets the same table be opened twice; both handles then share one data file and
  // one index file.
  c4.singleOpen = 0;
  DATA4 *first = openWith(path, 1);
  DATA4 *second = openWith(path, 1);
  ASSERT_NE(nullptr, first) << Context::lastMessage();
  ASSERT_NE(nullptr, second) << Context::lastMessage();
  ASSERT_EQ(first->dataFile, second->dataFile);
  IFILE4 *shared = i4getIndexFileDo(d4index(first, nullptr));
  EXPECT_EQ(shared, i4getIndexFileDo(d4index(second, nullptr)));
  EXPECT_EQ(2, shared->userCount);
  EXPECT_EQ(1u, first->dataFile->indexes.count);
  // Each handle has its own TAG4 objects, while they point at one shared TFILE4.
  EXPECT_NE(d4tag(first, "ID"), d4tag(second, "ID"));
  EXPECT_EQ(t4getTagFile(d4tag(first, "ID")), t4getTagFile(d4tag(second, "ID")));

  // Closing the first handle drops the index file's user count to 1 without closing it.
  EXPECT_EQ(0, d4close(first));
  EXPECT_EQ(1, shared->userCount);
  // The tags' expressions now read through the remaining handle.
  TFILE4 *born = t4getTagFile(d4tag(second, "BORN"));
  // The tag and filter expressions were tied to a handle; after the first one closed they are
  // rebound to the handle still open, so evaluating the filter still works.
  EXPECT_EQ(second, born->expr->dataHandle);
  EXPECT_EQ(second, born->filter->dataHandle);
  EXPECT_EQ(1, expr4true(born->filter) >= 0 ? 1 : 0);
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "BORN"}), tagNames(second));
  EXPECT_EQ(0, d4close(second));
  expectNothingOpen();
}

TEST_F(IndexOpenTest, CloneGetsTheIndexFilesAndTagSettingsOfItsSource) {
  const std::string path = table("people", threeTags());
  writeOtherIndex();
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  INDEX4 *other = i4open(data, (dir / "other").c_str());
  ASSERT_NE(nullptr, other) << Context::lastMessage();
  // A per-handle setting on the source tag; the clone is expected to copy it onto its own NAME
  // tag.
  d4tag(data, "NAME")->errUnique = r4unique;
  // The clone opens both index files of its source whatever autoOpen is, including the
  // non-production other.mdx.
  for (int autoOpen : {1, 0}) {
    SCOPED_TRACE(autoOpen);
    c4.autoOpen = autoOpen;
    DATA4 *clone = d4openClone(data);
    c4.autoOpen = 1;
    ASSERT_NE(nullptr, clone) << Context::lastMessage();
    EXPECT_EQ(2u, clone->indexes.count);
    EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "BORN", "OK_TAG"}), tagNames(clone));
    EXPECT_EQ(r4unique, t4unique(d4tag(clone, "NAME")));
    // While the clone is open each index file counts two users, and closing the clone takes
    // other.mdx back to one.
    EXPECT_EQ(2, i4getIndexFileDo(other)->userCount);
    EXPECT_EQ(2, i4getIndexFileDo(d4index(data, nullptr))->userCount);
    EXPECT_EQ(0, d4close(clone));
    EXPECT_EQ(1, i4getIndexFileDo(other)->userCount);
  }
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

TEST_F(IndexOpenTest, ProductionIndexClosesOnlyWithItsTable) {
  const std::string path = table("people", threeTags());
  writeOtherIndex();
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  INDEX4 *production = d4index(data, nullptr);
  // The production index cannot be closed on its own: i4close refuses with err::kNotSupported and
  // a message naming d4close(), and the index and its tags stay usable.
  EXPECT_EQ(err::kNotSupported, i4close(production));
  EXPECT_NE(std::string::npos, Context::lastMessage().find("must close via d4close()"));
  c4.errorCode = 0;
  EXPECT_EQ(production, d4index(data, nullptr));
  EXPECT_NE(nullptr, d4tag(data, "ID"));

  INDEX4 *second = i4open(data, (dir / "other").c_str());
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, data->dataFile->indexes.count);
  // A non-production index closes alone and leaves both the handle and the data file with only the
  // production index.
  EXPECT_EQ(0, i4close(second));
  EXPECT_EQ(1u, data->indexes.count);
  EXPECT_EQ(1u, data->dataFile->indexes.count);
  EXPECT_EQ(err::kParmNull, i4close(nullptr));
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

TEST_F(IndexOpenTest, IndexFileThatIsNotProductionFailsTheTableOpen) {
  MdxImage image = threeTags();
  // The .DBF is still flagged for a production index, but the .MDX says it is not one, so the
  // whole table open fails with err::kOpen.
  image.production = false;
  const std::string path = table("people", image);
  EXPECT_EQ(nullptr, openWith(path, 1));
  EXPECT_EQ(err::kOpen, c4.errorCode);
  expectNothingOpen();
}

// Each damaged header or tag header: -310 with the file name, the index
// (and with it the table) not opened, nothing left open.
TEST_F(IndexOpenTest, DamagedIndexFilesAreRefused) {
  struct Case {
    const char *name;
    void (*damage)(std::string &bytes, const MdxLayout &at);
    const char *detail;
  };
  const Case cases[] = {
      {"pages per block 0", [](std::string &b, const MdxLayout &) { testing::putU16(b, 20, 0), testing::putU16(b, 22, 0); }, nullptr},
      {"pages per block 64", [](std::string &b, const MdxLayout &) { testing::putU16(b, 20, 64); }, nullptr},
      {"block size not pages x 512", [](std::string &b, const MdxLayout &) { testing::putU16(b, 22, 1536); }, nullptr},
      {"negative tag count", [](std::string &b, const MdxLayout &) { testing::putU16(b, 28, 0xFFFF); }, nullptr},
      {"48 tags", [](std::string &b, const MdxLayout &) { testing::putU16(b, 28, 48); }, nullptr},
      {"next free page 0", [](std::string &b, const MdxLayout &) { testing::putI32(b, 32, 0); }, nullptr},
      {"tag header past the end", [](std::string &b, const MdxLayout &) { testing::putI32(b, 512 + 32, 4000); }, nullptr},
      {"tag header inside the tag table", [](std::string &b, const MdxLayout &) { testing::putI32(b, 512 + 32, 2); }, nullptr},
      {"group length below key length",
       [](std::string &b, const MdxLayout &at) { testing::putU16(b, at.tagHeaderPages[0] * 512 + 18, 8); }, nullptr},
      {"key length not the expression's",
       [](std::string &b, const MdxLayout &at) { testing::putU16(b, at.tagHeaderPages[1] * 512 + 12, 9); }, "NAME"},
  };
  // A fresh table fixes the layout; the damaged copy is then built from the same threeTags()
  // image, so the pages recorded in at match it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearError();
    MdxLayout at;
    const std::string path = table("people", threeTags(), true, &at);
    std::string bytes = mdxBytes(threeTags());
    c.damage(bytes, at);
    write("people.MDX", bytes);
    EXPECT_EQ(nullptr, openWith(path, 1));
    EXPECT_EQ(err::kIndex, c4.errorCode);
    ASSERT_FALSE(shownMessages().empty());
    EXPECT_NE(std::string::npos, shownMessages().front().find(dir / "people.MDX"));
    if (c.detail != nullptr) {
      EXPECT_NE(std::string::npos, shownMessages().front().find(c.detail));
    }
    expectNothingOpen();
    // The same file opened by name for a table opened without it.
    clearError();
    // The table is reopened without autoOpen, so the damaged index can be opened by name with
    // i4open; it fails the same way and nothing is added to either index list.
    DATA4 *data = openWith(path, 0);
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    EXPECT_EQ(nullptr, i4open(data, (dir / "people").c_str()));
    EXPECT_EQ(err::kIndex, c4.errorCode);
    EXPECT_EQ(0u, data->indexes.count);
    EXPECT_EQ(0u, data->dataFile->indexes.count);
    c4.errorCode = 0;
    EXPECT_EQ(0, d4close(data));
    expectNothingOpen();
  }
}

TEST_F(IndexOpenTest, UnknownKeyTypeAndNonLogicalFilterAreReported) {
  struct Case {
    const char *name;
    void (*change)(MdxImage &);
    const char *detail;
  };
  // A logical key type is not accepted, and NAME is a character expression, so as a filter it is
  // refused as non-logical.
  const Case cases[] = {
      {"key type L", [](MdxImage &m) { m.tags[0].keyType = 'L'; }, "invalid key type"},
      {"filter of type C", [](MdxImage &m) { m.tags[2].filter = "NAME"; }, "non-logical filter"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearError();
    MdxImage image = threeTags();
    c.change(image);
    const std::string path = table("people", image);
    EXPECT_EQ(nullptr, openWith(path, 1));
    EXPECT_EQ(err::kIndex, c4.errorCode);
    ASSERT_FALSE(shownMessages().empty());
    EXPECT_NE(std::string::npos, shownMessages().front().find(c.detail)) << shownMessages().front();
    expectNothingOpen();
  }
}

TEST_F(IndexOpenTest, TagExpressionOfAnotherTableIsRefused) {
  write("lookup.dbf", dbfBytes({{"CODE", 'C', 4, 0}}, {{"AB"}}));
  DATA4 *lookup = openWith(dir / "lookup.dbf", 0);
  ASSERT_NE(nullptr, lookup) << Context::lastMessage();
  MdxImage image = threeTags();
  // The tag's expression reads a field of the lookup table, which is open in the context; the
  // index is still refused, with err::kTagExpr.
  image.tags[1] = tagImage("CODE", 'C', 4, "LOOKUP->CODE");
  const std::string path = table("people", image);
  EXPECT_EQ(nullptr, openWith(path, 1));
  EXPECT_EQ(err::kTagExpr, c4.errorCode);
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(lookup));
  expectNothingOpen();
}

// A filter begins at byte 762 of its tag header block, past a 512-byte
// block: such a tag would overlap the next block and is refused.
TEST_F(IndexOpenTest, FilterInA512ByteBlockIsRefused) {
  MdxImage image = threeTags(512);
  image.tags[2].filter = "OK";
  const std::string path = table("people", image);
  EXPECT_EQ(nullptr, openWith(path, 1));
  EXPECT_EQ(err::kIndex, c4.errorCode);
  ASSERT_FALSE(shownMessages().empty());
  EXPECT_NE(std::string::npos, shownMessages().front().find("512-byte tag header block"));
  expectNothingOpen();

  // The same tags without the filter open at 512 bytes.
  clearError();
  // threeTags(512) leaves BORN without a filter, so this index opens and the tag file has no
  // filter expression.
  DATA4 *data = openWith(table("people", threeTags(512)), 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  EXPECT_EQ(nullptr, t4getTagFile(d4tag(data, "BORN"))->filter);
  EXPECT_EQ(0, d4close(data));
}

// ---------------------------------------------------------------------------
// The index lock and the free-block chain

TEST_F(IndexOpenTest, IndexLockTakesItsOneByte) {
  const std::string path = table("people", threeTags());
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  IFILE4 *ifile = i4getIndexFileDo(d4index(data, nullptr));
  FILE4 other;
  // A second, separate file handle on the .MDX plays another process, so its locks conflict with
  // those the context takes through the index.
  ASSERT_EQ(0, file4open(&other, &c4, (dir / "people.MDX").c_str(), 1));
  c4.lockAttempts = 1;
  // probe tries to lock one byte through that second handle and unlocks it again when this
  // succeeds, so probing never leaves a lock behind.
  auto probe = [&](unsigned long pos) {
    const int rc = file4lockInternal(&other, pos, 0, 1, 0);
    if (rc == 0) {
      EXPECT_EQ(0, file4unlockInternal(&other, pos, 0, 1, 0));
    }
    return rc;
  };
  EXPECT_EQ(0, d4lockAll(data));
  EXPECT_EQ(data->handleId, ifile->fileLocked);
  // Only the byte at 0xEFFFFFFE is held: its neighbours on either side can still be locked.
  EXPECT_EQ(r4locked * 50, probe(0xEFFFFFFEUL));
  EXPECT_EQ(0, probe(0xEFFFFFFDUL));
  EXPECT_EQ(0, probe(0xEFFFFFFFUL));
  EXPECT_EQ(0, index4lockFile(ifile, data->handleId)) << "held by the owner already";
  // For another handle id, index4lockFile returns 50 while the owner's lock stands.
  EXPECT_EQ(50, index4lockFile(ifile, data->handleId + 1));
  EXPECT_EQ(0, d4unlock(data));
  EXPECT_EQ(0, ifile->fileLocked);
  EXPECT_EQ(0, probe(0xEFFFFFFEUL));
  // Another process's (here: another handle's) lock keeps the index out.
  ASSERT_EQ(0, file4lockInternal(&other, 0xEFFFFFFEUL, 0, 1, 0));
  EXPECT_EQ(50, index4lockFile(ifile, data->handleId));
  EXPECT_EQ(0, ifile->fileLocked);
  // The table's index files are tried lockAttempts + 1 times, waiting
  // between tries.
  static int waits;
  waits = 0;
  platform::methods().sleepMs = [](unsigned) { ++waits; };
  c4.lockAttempts = 2;
  EXPECT_EQ(50, dfile4lockIndex(data->dataFile, data->handleId));
  EXPECT_EQ(2, waits);
  EXPECT_EQ(0, ifile->fileLocked);
  EXPECT_EQ(2, c4.lockAttempts) << "the setting is put back";
  EXPECT_EQ(0, file4unlockInternal(&other, 0xEFFFFFFEUL, 0, 1, 0));
  EXPECT_EQ(0, file4close(&other));
  c4.lockAttempts = -1;
  EXPECT_EQ(0, d4close(data));
}

// What another process wrote while the file was not locked is read again
// when the lock is taken: the header, each tag's root, version and
// filter-hit flag.
TEST_F(IndexOpenTest, TakingTheIndexLockReadsWhatOthersChanged) {
  MdxLayout at;
  const std::string path = table("people", threeTags(), true, &at);
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  IFILE4 *ifile = i4getIndexFileDo(d4index(data, nullptr));
  TFILE4 *born = t4getTagFile(d4tag(data, "BORN"));
  // The file is changed behind the context while it holds no lock: next free page at offset 32,
  // and in BORN's tag header its root, version at offset 20 and filter-hit flag at offset 246.
  std::string bytes = testing::readWhole(dir / "people.MDX");
  testing::putI32(bytes, 32, at.nextFreePage + 6);
  const std::size_t header = static_cast<std::size_t>(at.tagHeaderPages[2]) * 512;
  testing::putI32(bytes, header, at.nextFreePage);
  bytes[header + 20] = 7;
  bytes[header + 246] = 0;
  write("people.MDX", bytes);

  // Taking the lock rereads the header and every tag header, so the checks below see the new
  // values.
  ASSERT_EQ(0, index4lockFile(ifile, data->handleId));
  EXPECT_EQ(at.nextFreePage + 6, ifile->header.nextFreePage);
  EXPECT_EQ(at.nextFreePage, born->header.root);
  EXPECT_EQ(7, born->header.version);
  EXPECT_EQ(0, born->filterHit);
  EXPECT_EQ(0, index4unlockFile(ifile, data->handleId));

  // A header damaged meanwhile is reported, and the lock is not kept.
  testing::putU16(bytes, 20, 0);
  write("people.MDX", bytes);
  EXPECT_EQ(-1, index4lockFile(ifile, data->handleId));
  EXPECT_EQ(err::kIndex, c4.errorCode);
  EXPECT_EQ(0, ifile->fileLocked);
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

TEST_F(IndexOpenTest, FreedBlocksAreReusedLastFreedFirst) {
  MdxLayout at;
  const std::string path = table("people", threeTags(), true, &at);
  DATA4 *data = openWith(path, 1);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  IFILE4 *ifile = i4getIndexFileDo(d4index(data, nullptr));
  const long end = at.nextFreePage;
  // With an empty free chain a block comes from the end of the file: the page at nextFreePage is
  // returned and nextFreePage moves on by 2, the pages in one 1024-byte block, so end gives end
  // and then end + 2.
  EXPECT_EQ(end, index4extend(ifile));
  EXPECT_EQ(end + 2, ifile->header.nextFreePage);
  EXPECT_EQ(1, ifile->headerChanged);

  const long a = at.rootPages[1], b = at.rootPages[2];
  // Freeing pushes the block on the chain head and writes the old head into the freed block at
  // offset 4, straight to the file: after freeing a then b, the head is b, b holds a and a holds
  // 0, the end of the chain.
  ASSERT_EQ(0, index4freeBlock(ifile, a));
  ASSERT_EQ(0, index4freeBlock(ifile, b));
  EXPECT_EQ(b, ifile->header.freeChain);
  const std::string bytes = testing::readWhole(dir / "people.MDX");
  EXPECT_EQ(0, testing::getI32(bytes, a * 512 + 4));
  EXPECT_EQ(a, testing::getI32(bytes, b * 512 + 4));

  // Blocks come back last freed first: b, then a, which empties the chain, and only then does the
  // file grow again, from end + 2 to end + 4.
  EXPECT_EQ(b, index4extend(ifile));
  EXPECT_EQ(a, index4extend(ifile));
  EXPECT_EQ(0, ifile->header.freeChain);
  EXPECT_EQ(end + 2, index4extend(ifile));
  EXPECT_EQ(end + 4, ifile->header.nextFreePage);

  // A chain head beyond the end of the file is dropped: the file grows.
  ifile->header.freeChain = 100000;
  EXPECT_EQ(end + 4, index4extend(ifile));
  EXPECT_EQ(0, ifile->header.freeChain);
  EXPECT_EQ(0, c4.errorCode);
  // Clearing headerChanged keeps the close from writing these changed header values to the file.
  ifile->headerChanged = 0;  // nothing of this is to reach the file
  EXPECT_EQ(0, d4close(data));
}

}  // namespace
}  // namespace tablekit::index
