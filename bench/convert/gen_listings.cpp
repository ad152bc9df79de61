// gen_listings.cpp - writes a Dialbook 1.6.8 listing database of N made-up
// listings, dialbook.dbf with its index dialbook.ndx, through the file
// library, for the converter's demonstration and benchmarks.
//
//   gen_listings N [DIR] [SEED]
//
// The listings are stored in random record order (the index, built over
// their upper-cased board names as the old door kept it, yields them in key
// order); every board name is unique once upper-cased, and mixed in case.
// The same N and SEED always give the same files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "converter/old_database.h"

namespace {

const char *const kAdjectives[] = {
    "Amber",   "Blue",   "Crimson", "Dark",     "Electric", "Friendly", "Golden", "Hidden",
    "Iron",    "Jade",   "Lonely",  "Midnight", "Northern", "Old",      "Purple", "Quiet",
    "Rusty",   "Silver", "Thunder", "Upper",    "Velvet",   "Western",  "Yellow", "Zen",
    "Ancient", "Broken", "Cosmic",  "Digital",  "Eastern",  "Flying",   "Green",  "Happy",
    "Lost",    "Magic",  "Neon",    "Orange",   "Pirate",   "Red",      "Secret", "Twin"};
const char *const kNouns[] = {
    "Anchor", "Bridge", "Castle", "Dragon", "Eagle",   "Forest", "Garage",     "Harbor",
    "Island", "Jungle", "Keep",   "Lair",   "Meadow",  "Nexus",  "Oasis",      "Palace",
    "Quarry", "River",  "Shack",  "Tower",  "Valley",  "Window", "Yard",       "Zone",
    "Attic",  "Bunker", "Cellar", "Den",    "Outpost", "Lounge", "Lighthouse", "Station"};
const char *const kFirst[] = {"Alice", "Bob",   "Carol", "Dave",  "Erin", "Frank", "Grace",
                              "Hank",  "Irene", "Jack",  "Karen", "Leo",  "Mona",  "Ned",
                              "Olga",  "Pete",  "Rita",  "Sam",   "Tina", "Vic"};
const char *const kLast[] = {"Adams",  "Baker",  "Clark",  "Dixon", "Evans",  "Fisher",
                             "Garcia", "Hughes", "Irving", "Jones", "Keller", "Lopez",
                             "Miller", "Nolan",  "Owens",  "Price", "Reyes",  "Smith"};
const char *const kCities[] = {"Portland, OR", "Austin, TX", "Boise, ID",  "Dayton, OH",
                               "Fresno, CA",   "Tulsa, OK",  "Albany, NY", "Mobile, AL",
                               "Reno, NV",     "Salem, MA",  "Duluth, MN", "Macon, GA"};
const char *const kBauds[] = {"2400", "9600", "14400", "16800", "19200", "28800"};
const char *const kHours[] = {"24 hours", "10pm-6am", "Weekends only", "6pm-8am", "24 hrs, 7 days"};
const char *const kSoftware[] = {"PCBoard 15.1", "Wildcat! 4",   "RemoteAccess 2.0",
                                 "Maximus 2.01", "Telegard 2.7", "Spitfire 3.5"};
const char *const kFees[] = {"Free", "$10/year", "$25/year", "Donations welcome", "$5/month"};
const char *const kComments[] = {"Large file areas",
                                 "Online games and doors",
                                 "FidoNet echo mail",
                                 "Ham radio files",
                                 "Programming conference",
                                 "Shareware distribution site",
                                 "",
                                 "New users welcome"};

template <class T, std::size_t N>
const T &pick(std::mt19937 &rng, const T (&items)[N]) {
  return items[rng() % N];
}

// The text, cut to the field's width, and its NUL.
void put(char *field, std::size_t size, const std::string &text) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The i-th board name: a bijection from i to (adjective, noun, number), so
// no two listings share an upper-cased name; the case varies per listing.
std::string boardName(unsigned long i, std::mt19937 &rng) {
  constexpr unsigned long kA = std::size(kAdjectives), kN = std::size(kNouns);
  std::string name = std::string(kAdjectives[i % kA]) + " " + kNouns[(i / kA) % kN];
  if (i >= kA * kN) name += " #" + std::to_string(i / (kA * kN));
  switch (rng() % 3) {
    case 0:
      for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      break;
    case 1:
      name += " BBS";
      break;
    default:
      break;
  }
  return name;
}

OLD_BBS makeListing(unsigned long i, std::mt19937 &rng) {
  OLD_BBS l{};
  put(l.user, sizeof l.user, std::string(pick(rng, kFirst)) + " " + pick(rng, kLast));
  put(l.bbsname, sizeof l.bbsname, boardName(i, rng));
  put(l.location, sizeof l.location, pick(rng, kCities));
  put(l.sysop, sizeof l.sysop, std::string(pick(rng, kFirst)) + " " + pick(rng, kLast));
  char phone[16];
  std::snprintf(phone, sizeof phone, "(%03u)%03u-%04u", 200 + static_cast<unsigned>(rng() % 800),
                200 + static_cast<unsigned>(rng() % 800), static_cast<unsigned>(rng() % 10000));
  put(l.phone, sizeof l.phone, phone);
  put(l.baud, sizeof l.baud, pick(rng, kBauds));
  put(l.hours, sizeof l.hours, pick(rng, kHours));
  char fido[24];
  std::snprintf(fido, sizeof fido, "1:%u/%u", 100 + static_cast<unsigned>(rng() % 300),
                static_cast<unsigned>(rng() % 1000));
  put(l.fido_addr, sizeof l.fido_addr, fido);
  put(l.bbs_software, sizeof l.bbs_software, pick(rng, kSoftware));
  put(l.fee, sizeof l.fee, pick(rng, kFees));
  put(l.comment1, sizeof l.comment1, pick(rng, kComments));
  put(l.comment2, sizeof l.comment2, pick(rng, kComments));
  put(l.comment3, sizeof l.comment3, pick(rng, kComments));
  bool verified = rng() % 4 != 0;
  put(l.verified, sizeof l.verified, verified ? "Y" : "N");
  // Day numbers of 1990-01-01 to about 1995-06: the door's active years.
  l.verified_date = verified ? static_cast<LngT>(2447893 + rng() % 2000) : 0;
  return l;
}

// The library names new files with upper-case extensions (or reuses an
// existing file of the name in another case); the door's own are lower case.
bool lowerCaseName(const char *made, const char *wanted) {
  const char *real = TFLFINDNAME(const_cast<StrP>(made));
  if (real == nullptr) return false;
  if (std::strcmp(real, wanted) == 0) return true;
  return TFLRENAME(const_cast<StrP>(real), const_cast<StrP>(wanted)) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: gen_listings N [DIR] [SEED]\n");
    return 2;
  }
  char *end = nullptr;
  unsigned long n = std::strtoul(argv[1], &end, 10);
  // A bound for the disk's sake (100 M listings are about 41 GB), well below
  // the most a table counts.
  constexpr unsigned long kMost = 100000000;
  if (*end != '\0' || n > kMost) {
    std::fprintf(stderr, "gen_listings: N must be a number up to %lu\n", kMost);
    return 2;
  }
  if (argc >= 3) {
    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    std::filesystem::current_path(argv[2], ec);
    if (ec) {
      std::fprintf(stderr, "gen_listings: cannot enter %s: %s\n", argv[2], ec.message().c_str());
      return 1;
    }
  }
  std::mt19937 rng(argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1994u);

  // Record r holds listing order[r]: the table is not in key order.
  std::vector<unsigned long> order(n);
  for (unsigned long i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);

  renovo::OldDatabaseWriter writer;
  bool ok = writer.create("dialbook");
  for (unsigned long r = 0; ok && r < n; ++r) ok = writer.add(makeListing(order[r], rng)) > 0;
  ok = writer.close() && ok;
  ok = ok && lowerCaseName("dialbook.DBF", "dialbook.dbf") &&
       lowerCaseName("dialbook.NDX", "dialbook.ndx");
  if (!ok) {
    std::fprintf(stderr, "gen_listings: %s\n",
                 writer.error().empty() ? "renaming the files failed" : writer.error().c_str());
    return 1;
  }
  std::printf("gen_listings: %lu listings in dialbook.dbf / dialbook.ndx\n", n);
  return 0;
}
