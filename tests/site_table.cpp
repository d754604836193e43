// Prints the table of check sites for the README (markdown) or the manual page (tbl),
// from the one table in driver/checksites.h, sorted by location; tests/site_table.sh
// puts it into both documents or checks that they hold it.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "driver/checksites.h"

namespace {

std::string Location(uint16_t segment, uint16_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view form = argc == 2 ? argv[1] : "";
  if (form != "markdown" && form != "man") {
    std::fputs("usage: tovrek_site_table markdown|man\n", stderr);
    return 2;
  }
  std::vector<CheckSiteEntry> sites(std::begin(kCheckSites), std::end(kCheckSites));
  std::sort(sites.begin(), sites.end(), [](const CheckSiteEntry& a, const CheckSiteEntry& b) {
    return a.Segment != b.Segment ? a.Segment < b.Segment : a.Offset < b.Offset;
  });
  const bool man = form == "man";
  std::fputs(man ? ".TS\nl l.\n" : "| location | step |\n|---|---|\n", stdout);
  for (const CheckSiteEntry& site : sites) {
    std::string where = Location(site.Segment, site.Offset);
    std::string step(site.Name);
    if (site.Count > 1) {
      where += " to " + Location(site.Segment, static_cast<uint16_t>(site.Offset + site.Count - 1));
      step += ", one site for each of " + std::to_string(site.Count);
    }
    if (man) {
      std::printf("%s\t%s\n", where.c_str(), step.c_str());
    } else {
      std::printf("| `%s` | %s |\n", where.c_str(), step.c_str());
    }
  }
  if (man) std::fputs(".TE\n", stdout);
  return 0;
}
