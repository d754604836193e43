#include "driver/arguments.h"

#include <gtest/gtest.h>

TEST(CommandTail, SplitsAtEveryByteUpTo20h) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitCommandTail(""), List{});
  EXPECT_EQ(SplitCommandTail("   "), List{});
  EXPECT_EQ(SplitCommandTail(" /D  x\ty\x01z"), (List{"/D", "x", "y", "z"}));
  EXPECT_EQ(SplitCommandTail("\xFF\x21"), List{"\xFF\x21"});
}

TEST(CommandTail, DetailSwitchOnlyAsFirstArgumentOrAfterTheAnswer) {
  struct Case { const char* Tail; bool Detail; };
  const Case cases[] = {
      {"", false},     {"/D", true},   {"/d", true},      {"  /d  ", true},
      {"/D x", true},  {"/DX", false}, {"-D", false},     {"x /D", false},
      {"/", false},    {"D", false},   {"/D\t/X", true},
      {"--yes /d", true}, {"-y /D x", true}, {"--yes", false}, {"--yes x /D", false},
      {"/D --yes", true}, {"--YES /D", false}, {"-y -y /D", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DetailSwitchGiven(c.Tail), c.Detail) << c.Tail;
}

TEST(CommandTail, ArgumentsJoinIntoOneTail) {
  const char* argv[] = {"tovrek", "/D x", "y"};
  EXPECT_EQ(CommandTailFromArgs(3, argv), "/D x y");
  EXPECT_TRUE(DetailSwitchGiven(CommandTailFromArgs(3, argv)));
  EXPECT_EQ(CommandTailFromArgs(1, argv), "");
}

TEST(CommandTail, UsageVersionAndAnswerOnlyInTheirExactFormsAsFirstArgument) {
  struct Case { const char* Tail; Request Asked; };
  const Case cases[] = {
      {"--help", Request::Usage},    {"-h", Request::Usage},
      {"/?", Request::Usage},        {" \t--help x", Request::Usage},
      {"--version", Request::Version}, {"--version /D", Request::Version},
      {"", Request::Run},            {"/D --help", Request::Run},
      {"x --version", Request::Run}, {"--HELP", Request::Run},
      {"-H", Request::Run},          {"--help=x", Request::Run},
      {"-help", Request::Run},       {"/??", Request::Run},
      {"--Version", Request::Run},   {"-v", Request::Run},
      {"--yes", Request::Answered},  {"-y /D", Request::Answered},
      {"/D --yes", Request::Run},    {"-Y", Request::Run},
      {"--yes=J", Request::Run},     {"-yes", Request::Run},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestGiven(c.Tail), c.Asked) << c.Tail;
}
