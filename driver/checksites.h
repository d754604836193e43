// Every place where the run checks an operation, in one table with its fixed
// SSSS:OOOO location. Modules take their sites from the table by name at compile
// time; the build fails when two sites share a location or a name, or when a name
// is not in the table. A new check gets a new row here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// A fixed place in the tool where an operation is checked; printed as SSSS:OOOO.
struct CheckSite {
  uint16_t Segment;
  uint16_t Offset;
};

// Segment numbers, one a module.
enum ModuleSegment : uint16_t {
  kSegmentDriver = 0x0001,
  kSegmentKeyReader = 0x0002,
  kSegmentConsole = 0x0003,
  kSegmentTextLine = 0x0004,
  kSegmentTokenFlip = 0x0005,
  kSegmentFileList = 0x0006,
  kSegmentConvert = 0x0007,
  kSegmentListCheck = 0x0008,
  kSegmentDiskHelper = 0x0009,
};

// One site, or a row of `Count` sites at consecutive offsets (one a start-up line).
struct CheckSiteEntry {
  std::string_view Name;
  uint16_t Segment;
  uint16_t Offset;
  uint16_t Count = 1;
};

inline constexpr CheckSiteEntry kCheckSites[] = {
    {"prompt", kSegmentDriver, 0x0002},
    {"answer echo", kSegmentDriver, 0x0003},
    {"run lock", kSegmentDriver, 0x0004},
    {"last console write-out", kSegmentDriver, 0x0005},
    {"out of memory", kSegmentDriver, 0x00FF},
    {"start-up line", kSegmentDriver, 0x0101, 17},
    {"version line", kSegmentDriver, 0x0201},
    {"usage line", kSegmentDriver, 0x0301, 23},

    {"terminal key", kSegmentKeyReader, 0x0001},

    {"line report", kSegmentTokenFlip, 0x0001},
    {"warning head", kSegmentTokenFlip, 0x0002},
    {"warning tail", kSegmentTokenFlip, 0x0003},
    {"warning pause", kSegmentTokenFlip, 0x0004},
    {"warning line report", kSegmentTokenFlip, 0x0005},

    {"found name", kSegmentFileList, 0x0001},
    {"new list entry", kSegmentFileList, 0x0002},
    {"directory search", kSegmentFileList, 0x0003},

    {"updating line", kSegmentConvert, 0x0001},
    {"open source", kSegmentConvert, 0x0002},
    {"create work file", kSegmentConvert, 0x0003},
    {"read line", kSegmentConvert, 0x0004},
    {"write line", kSegmentConvert, 0x0005},
    {"end of text", kSegmentConvert, 0x0006},
    {"close source", kSegmentConvert, 0x0007},
    {"write out work file", kSegmentConvert, 0x0008},
    {"read-only source", kSegmentConvert, 0x0009},
    {"work file permissions", kSegmentConvert, 0x000A},
    {"flush work file", kSegmentConvert, 0x000B},
    {"close changed work file", kSegmentConvert, 0x000C},
    {"replace source", kSegmentConvert, 0x000D},
    {"changed file end line", kSegmentConvert, 0x000E},
    {"delete unchanged work file", kSegmentConvert, 0x000F},
    {"work file attributes", kSegmentConvert, 0x0010},
    {"work file still named", kSegmentConvert, 0x0011},
    {"close unchanged work file", kSegmentConvert, 0x0012},
    {"work file owner", kSegmentConvert, 0x0013},
    {"source unchanged", kSegmentConvert, 0x0014},
    {"work file flags", kSegmentConvert, 0x0015},
    {"flush directory", kSegmentConvert, 0x0016},
    {"flush directory at the end", kSegmentConvert, 0x0017},
    {"link work file", kSegmentConvert, 0x0018},
    {"work file swapped", kSegmentConvert, 0x0019},
    {"open directory", kSegmentConvert, 0x001A},
    {"copy unchanged start", kSegmentConvert, 0x001B},
    {"remove old text", kSegmentConvert, 0x001C},
    {"put source back", kSegmentConvert, 0x001D},

    {"check listed entry", kSegmentListCheck, 0x0001},
    {"check read-only entry", kSegmentListCheck, 0x0002},
    {"check work file name", kSegmentListCheck, 0x0003},
    {"check entry flags", kSegmentListCheck, 0x0004},
    {"check entry in sticky folder", kSegmentListCheck, 0x0005},
    {"check mount on entry", kSegmentListCheck, 0x0006},
    {"check folder flags", kSegmentListCheck, 0x0007},
    {"check folder access", kSegmentListCheck, 0x0008},
    {"check work file flags", kSegmentListCheck, 0x0009},
    {"check work file in sticky folder", kSegmentListCheck, 0x000A},
    {"check mount on work file", kSegmentListCheck, 0x000B},

    {"disk helper write-back", kSegmentDiskHelper, 0x0001},
    {"disk helper flush", kSegmentDiskHelper, 0x0002},
};

// True when no two entries share a name or a location, and every row fits its segment.
consteval bool CheckSitesAreDistinct(std::span<const CheckSiteEntry> sites) {
  for (const CheckSiteEntry& a : sites) {
    if (a.Count == 0 || a.Offset + a.Count - 1 > 0xFFFF) return false;
    for (const CheckSiteEntry& b : sites) {
      if (&a == &b) continue;
      if (a.Name == b.Name) return false;
      bool overlap = a.Offset < b.Offset + b.Count && b.Offset < a.Offset + a.Count;
      if (a.Segment == b.Segment && overlap) return false;
    }
  }
  return true;
}
static_assert(CheckSitesAreDistinct(kCheckSites), "two check sites share a location or a name");

// The site of that name (the index-th of a row). An unknown name or an index past
// the row is not a constant expression, so the build stops there.
consteval CheckSite CheckSiteNamed(std::string_view name, unsigned index = 0) {
  for (const CheckSiteEntry& entry : kCheckSites) {
    if (entry.Name != name) continue;
    if (index >= entry.Count) throw "index past the row of check sites";
    return {entry.Segment, static_cast<uint16_t>(entry.Offset + index)};
  }
  throw "no check site of that name";
}
