// The candidate names of a directory search and their order, as both platforms'
// searches yield them.
#include "platform/searchorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace {

// Every name the search yields, in its order, until it ends with `end`.
std::vector<std::string> Yielded(SearchRecord& search, int first, int& end) {
  std::vector<std::string> names;
  int status = first;
  for (; status == 0; status = FindNextMec(search)) names.push_back(search.FoundName);
  end = status;
  return names;
}

}  // namespace

TEST(SearchOrder, NamesEndingInMecInAnyCaseWithAByteBefore) {
  struct Case {
    const char* Name;
    bool Matches;
  };
  const Case cases[] = {
      {"A.MEC", true},   {"a.mec", true},    {"x.MeC", true},    {".dot.mec", true}, {"\x9b.MEC", true},
      {".mec", false},   {"MEC", false},     {"a.mecx", false},  {"a.mec ", false},  {"a_mec", false},
      {"a.me", false},   {"a.MEC.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NameMatchesMec(c.Name), c.Matches) << c.Name;
}

// Byte order of the names as read, whatever order the directory gave them in: capitals
// before small letters, bytes from 80h on last.
TEST(SearchOrder, CandidatesComeInByteOrder) {
  SearchRecord search;
  for (const char* name : {"b.mec", "\x9b.MEC", "B.MEC", "a.mecx", "_.MEC", "a.MEC", "notes.txt", "A.mec"}) {
    KeepIfMec(search, name);
  }
  int end = 0;
  const std::vector<std::string> names = Yielded(search, EndOfDirectoryRead(search, 0), end);
  EXPECT_EQ(names, (std::vector<std::string>{"A.mec", "B.MEC", "_.MEC", "a.MEC", "b.mec", "\x9b.MEC"}));
  EXPECT_EQ(end, kErrorNoMoreFiles);
}

// A directory that could not be read to its end yields no list, never a short one;
// an empty one ends at once.
TEST(SearchOrder, AFailedReadYieldsNoNamesAndAnEmptyOneEndsAtOnce) {
  struct Case {
    const char* What;
    std::vector<std::string> Read;
    int Status;
    int End;
  };
  const Case cases[] = {
      {"failed part-way", {"A.MEC", "B.MEC"}, 5, 5},
      {"no candidate read", {"notes.txt"}, 0, kErrorNoMoreFiles},
  };
  for (const Case& c : cases) {
    SearchRecord search;
    for (const std::string& name : c.Read) KeepIfMec(search, name);
    int end = 0;
    EXPECT_TRUE(Yielded(search, EndOfDirectoryRead(search, c.Status), end).empty()) << c.What;
    EXPECT_EQ(end, c.End) << c.What;
    EXPECT_EQ(FindNextMec(search), kErrorNoMoreFiles) << c.What;
  }
}
