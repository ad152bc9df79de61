// The field-name dictionary: chains, capitals, replacement, lookups that
// find nothing, bad arguments and want of memory.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

// Gives each test an empty dictionary of its own and checks at the end that it closes without
// error, whatever the test did to it.
class Dictionary : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    dict_ = TFDICINIT();
    ASSERT_NE(dict_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and then there may be no dictionary to close.
    if (dict_ != nullptr) {
      EXPECT_EQ(TFDICCLOSE(dict_), 0);
    }
    TableTest::TearDown();
  }
  DictT *dict_ = nullptr;
};

TEST_F(Dictionary, NamesOfOneChainAreFoundNewestFirst) {
  // The names are arrays because the dictionary capitalises the caller's text in place; a string
  // literal must not be written to.
  char user[] = "USER", fido[] = "FIDOADDR";
  // Both names fall into chain 65, so the test really follows a link; if the hash changes, it
  // needs another pair that collides.
  EXPECT_EQ(TFDICHASH(user), 65);
  EXPECT_EQ(TFDICHASH(fido), 65);
  ASSERT_NE(TFDICADD(dict_, user, 'C', 25, 0, 1), nullptr);
  ASSERT_NE(TFDICADD(dict_, fido, 'C', 40, 0, 200), nullptr);
  ASSERT_NE(dict_->chain[65], nullptr);
  EXPECT_STREQ(dict_->chain[65]->fnam, "FIDOADDR");
  ASSERT_NE(dict_->chain[65]->link, nullptr);
  EXPECT_STREQ(dict_->chain[65]->link->fnam, "USER");
  char again[] = "user";
  // USER was added first and so sits second; finding it means walking past FIDOADDR.
  DictEntT *e = TFDICFND(dict_, again);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flen, 25);
  EXPECT_EQ(e->fpos, 1);
  EXPECT_STREQ(again, "USER");  // capitalised in place
  EXPECT_EQ(TFDICFND(dict_, fido)->fpos, 200);
}

TEST_F(Dictionary, AddingAgainReplacesAndDeleteRemoves) {
  char a[] = "bbsname", b[] = "BBSNAME";
  StrP stored = TFDICADD(dict_, a, 'C', 40, 0, 27);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "BBSNAME");
  EXPECT_STREQ(a, "BBSNAME");
  // The same name with other values: the entry of width 40 must go, not just be hidden behind the
  // new one.
  ASSERT_NE(TFDICADD(dict_, b, 'N', 8, 2, 5), nullptr);
  IntT chain = TFDICHASH(b);
  ASSERT_NE(dict_->chain[chain], nullptr);
  EXPECT_EQ(dict_->chain[chain]->link, nullptr);  // one entry left
  EXPECT_EQ(dict_->chain[chain]->ftyp, 'N');
  EXPECT_EQ(dict_->chain[chain]->fdec, 2);
  EXPECT_EQ(TFDICDEL(dict_, b), 0);
  EXPECT_EQ(dict_->chain[chain], nullptr);
  // A marker value: a lookup returns null both for an absent name and for bad arguments, and only
  // an untouched TfErr tells the first from the second.
  TfErr = 4711;
  EXPECT_EQ(TFDICFND(dict_, b), nullptr);
  EXPECT_EQ(TfErr, 4711);  // not present: no code
  EXPECT_EQ(TFDICDEL(dict_, b), 0);
}

TEST_F(Dictionary, NamesLongerThanTenCharacters) {
  char ok[] = "ABCDEFGHIJ", longer[] = "ABCDEFGHIJK";
  ASSERT_NE(TFDICADD(dict_, ok, 'C', 1, 0, 1), nullptr);
  TfErr = 0;
  EXPECT_EQ(TFDICADD(dict_, longer, 'C', 1, 0, 1), nullptr);
  EXPECT_EQ(TfErr, TFE_DICADD_NAME);
  TfErr = 4711;
  // Adding a name of eleven characters is an error, but looking it up or deleting it just finds
  // nothing. It must not be cut to ten, or it would match the entry ABCDEFGHIJ.
  EXPECT_EQ(TFDICFND(dict_, longer), nullptr);
  EXPECT_EQ(TfErr, 4711);
  EXPECT_EQ(TFDICDEL(dict_, longer), 0);
  EXPECT_NE(TFDICFND(dict_, ok), nullptr);  // the ten-character name stays
}

TEST_F(Dictionary, BadArgumentsGiveTheCodeOfTheOperation) {
  char empty[] = "", name[] = "X";
  DictT stale{};  // a released dictionary carries mark 0
  struct Case {
    DictT *dict;
    StrP name;
    int add, del, fnd;
  } cases[] = {
      {dict_, empty, TFE_DICADD_NAME, TFE_DICDEL_NAME, TFE_DICFND_NAME},
      {dict_, nullptr, TFE_DICADD_NAME, TFE_DICDEL_NAME, TFE_DICFND_NAME},
      {nullptr, name, TFE_DICADD_DICT, TFE_DICDEL_DICT, TFE_DICFND_DICT},
      {&stale, name, TFE_DICADD_DICT, TFE_DICDEL_DICT, TFE_DICFND_DICT},
  };
  for (const Case &c : cases) {
    TfErr = 0;
    EXPECT_EQ(TFDICADD(c.dict, c.name, 'C', 1, 0, 1), nullptr);
    EXPECT_EQ(TfErr, c.add);
    EXPECT_EQ(TFDICDEL(c.dict, c.name), -1);
    EXPECT_EQ(TfErr, c.del);
    EXPECT_EQ(TFDICFND(c.dict, c.name), nullptr);
    EXPECT_EQ(TfErr, c.fnd);
  }
  EXPECT_EQ(TFDICCLOSE(nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DICCLOSE_DICT);
  // This one is a local variable, so close must refuse it by its mark before releasing anything.
  EXPECT_EQ(TFDICCLOSE(&stale), -1);
  // None of the refused adds left an entry behind.
  for (auto *head : dict_->chain) EXPECT_EQ(head, nullptr);
}

TEST_F(Dictionary, WantOfMemory) {
  char name[] = "X";
  ASSERT_NE(TFDICADD(dict_, name, 'C', 1, 0, 1), nullptr);
  tf::seam::failAt(tf::seam::kAlloc, 1);
  // Replacing removes the old entry before it allocates the new one, so a failed add loses the
  // name altogether.
  EXPECT_EQ(TFDICADD(dict_, name, 'C', 2, 0, 1), nullptr);
  EXPECT_EQ(TfErr, TFE_DICADD_NOMEM);
  EXPECT_EQ(TFDICFND(dict_, name), nullptr);  // the earlier entry stays removed
  tf::seam::failAt(tf::seam::kAlloc, 1);
  // The result is not kept in dict_, so TearDown still closes the dictionary made in SetUp.
  EXPECT_EQ(TFDICINIT(), nullptr);
  EXPECT_EQ(TfErr, TFE_DICINIT_NOMEM);
}

}  // namespace
}  // namespace table_test
