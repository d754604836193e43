#include "companion/cp865.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

TEST(Cp865, DanishLettersAndAsciiConvert) {
  std::string out;
  AppendCp865AsUtf8(out, "forts\x91tte, f\x9Br, \x92\x9D\x8F\x86, \r\n\x1B\x7F");
  EXPECT_EQ(out, "forts\xC3\xA6tte, f\xC3\xB8r, \xC3\x86\xC3\x98\xC3\x85\xC3\xA5, \r\n\x1B\x7F");
  out.clear();
  AppendCp865AsUtf8(out, "\xB0\xFF");  // light shade (three bytes), no-break space
  EXPECT_EQ(out, "\xE2\x96\x91\xC2\xA0");
}

// The table agrees with the C library's own conversion for every byte, where the
// machine has that conversion installed.
TEST(Cp865, EveryByteAgreesWithIconv) {
  iconv_t converter = iconv_open("UTF-8", "CP865");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP865 here";
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    char buffer[8];
    char* in_at = &in;
    char* out_at = buffer;
    size_t in_left = 1, out_left = sizeof buffer;
    ASSERT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<size_t>(-1)) << byte;
    std::string ours;
    AppendCp865AsUtf8(ours, std::string(1, in));
    EXPECT_EQ(ours, std::string(buffer, out_at)) << "byte " << byte;
  }
  iconv_close(converter);
}
