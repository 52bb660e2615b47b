/*
 * Holds constant tables of day, month and time-zone names and hands them out as spans over static
 * storage, so a caller may keep a span for the whole run and owns nothing. The day and month spans
 * carry their length in their type, while the zone list has a dynamic length guarded by a
 * compile-time count. The time-zone information is the one value obtained at run time; it is
 * fetched on the first request and shared from then on.
 */
#include "VqFunctions/VqFunctions.h"

#include <iterator>

namespace zel {

namespace {

// Index 0 is Sunday, so a day number that starts at 1 for Sunday needs 1 subtracted: day 4 is
// element 3, "Wed".
constexpr const char* kDayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Index 0 is January, so month 3 is element 2, "Mar".
constexpr const char* kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Windows Latin-1 bytes: \xC9 is E acute, \xDB U circumflex.
constexpr std::array<const char*, 12> kMonthNameVariants[8] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"", "", "", "", "MAJ", "", "", "AVG", "", "", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "",
     "D\xC9"
     "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
};

// An abbreviation alone does not settle an offset: CST has five rows, from -0600 to +1030, and IST
// has three (+0100, +0530, +0200). A search that stops at the first match therefore takes
// whichever row stands first, and reordering rows changes its answer. Rows are not in strict
// alphabetical order either (THA stands before TFT), so a lookup has to scan. The last two digits
// are minutes, not a decimal fraction: "-0330" is 3 h 30 min west, or -12600 seconds, and "+1345"
// is 49500 seconds. ChST is the one name with a lower-case letter, which matters to a
// case-sensitive comparison.
constexpr TTimeZoneOffsetName kTimeZoneOffsetNames[] = {
    {"A", "+0100"},     {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"},   {"ADT", "-0300"},
    {"AEDT", "+1100"},  {"AEST", "+1000"}, {"AFT", "+0430"},  {"AKDT", "-0800"},  {"AKST", "-0900"},
    {"AMST", "-0300"},  {"AMST", "+0500"}, {"AMT", "-0400"},  {"AMT", "+0400"},   {"ART", "-0300"},
    {"AST", "+0300"},   {"AST", "-0400"},  {"AWDT", "+0900"}, {"AWST", "+0800"},  {"AZOST", "-0100"},
    {"AZT", "+0400"},   {"B", "+0200"},    {"BDT", "+0800"},  {"BIOT", "+0600"},  {"BIT", "-1200"},
    {"BOT", "-0400"},   {"BRT", "-0300"},  {"BST", "+0600"},  {"BST", "+0100"},   {"BTT", "+0600"},
    {"C", "+0300"},     {"CAT", "+0200"},  {"CCT", "+0630"},  {"CDT", "-0500"},   {"CDT", "-0400"},
    {"CEDT", "+0200"},  {"CEST", "+0200"}, {"CET", "+0100"},  {"CHADT", "+1345"}, {"CHAST", "+1245"},
    {"CHOT", "+0800"},  {"ChST", "+1000"}, {"CHUT", "+1000"}, {"CIST", "-0800"},  {"CIT", "+0800"},
    {"CKT", "-1000"},   {"CLST", "-0300"}, {"CLT", "-0400"},  {"COST", "-0400"},  {"COT", "-0500"},
    {"CST", "+1030"},   {"CST", "+0930"},  {"CST", "-0600"},  {"CST", "+0800"},   {"CST", "-0500"},
    {"CT", "+0800"},    {"CVT", "-0100"},  {"CWST", "+0845"}, {"CXT", "+0700"},   {"D", "+0400"},
    {"DAVT", "+0700"},  {"DDUT", "+1000"}, {"DFT", "+0100"},  {"E", "+0500"},     {"EASST", "-0500"},
    {"EAST", "-0600"},  {"EAT", "+0300"},  {"ECT", "-0400"},  {"ECT", "-0500"},   {"EDT", "-0400"},
    {"EDT", "+1100"},   {"EEDT", "+0300"}, {"EEST", "+0300"}, {"EET", "+0200"},   {"EGST", "+0000"},
    {"EGT", "-0100"},   {"EIT", "+0900"},  {"EST", "-0500"},  {"EST", "+1000"},   {"EST", "+1100"},
    {"F", "+0600"},     {"FET", "+0300"},  {"FJT", "+1200"},  {"FKST", "-0300"},  {"FKST", "-0300"},
    {"FKT", "-0400"},   {"FNT", "-0200"},  {"G", "+0700"},    {"GALT", "-0600"},  {"GAMT", "-0900"},
    {"GET", "+0400"},   {"GFT", "-0300"},  {"GILT", "+1200"}, {"GIT", "-0900"},   {"GMT", "+0000"},
    {"GST", "-0200"},   {"GST", "+0400"},  {"GYT", "-0400"},  {"H", "+0800"},     {"HAA", "-0300"},
    {"HAC", "-0500"},   {"HADT", "-0900"}, {"HAE", "-0400"},  {"HAEC", "+0200"},  {"HAP", "-0700"},
    {"HAR", "-0600"},   {"HAST", "-1000"}, {"HAT", "-0230"},  {"HAY", "-0800"},   {"HKT", "+0800"},
    {"HMT", "+0500"},   {"HNA", "-0400"},  {"HNC", "-0600"},  {"HNE", "-0500"},   {"HNP", "-0800"},
    {"HNR", "-0700"},   {"HNT", "-0330"},  {"HNY", "-0900"},  {"HOVT", "+0700"},  {"HST", "-1000"},
    {"I", "+0900"},     {"ICT", "+0700"},  {"IDT", "+0300"},  {"IOT", "+0300"},   {"IRDT", "+0430"},
    {"IRKT", "+0900"},  {"IRST", "+0330"}, {"IST", "+0100"},  {"IST", "+0530"},   {"IST", "+0200"},
    {"JST", "+0900"},   {"K", "+1000"},    {"KGT", "+0600"},  {"KOST", "+1100"},  {"KRAT", "+0700"},
    {"KST", "+0900"},   {"L", "+1100"},    {"LHST", "+1030"}, {"LHST", "+1100"},  {"LINT", "+1400"},
    {"M", "+1200"},     {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"},  {"MDT", "-0600"},
    {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"},   {"MEZ", "+0100"},
    {"MHT", "+1200"},   {"MIST", "+1100"}, {"MIT", "-0930"},  {"MMT", "+0630"},   {"MSD", "+0400"},
    {"MSK", "+0300"},   {"MST", "+0800"},  {"MST", "-0700"},  {"MST", "+0630"},   {"MUT", "+0400"},
    {"MVT", "+0500"},   {"MYT", "+0800"},  {"N", "-0100"},    {"NCT", "+1100"},   {"NDT", "-0230"},
    {"NFT", "+1130"},   {"NPT", "+0545"},  {"NST", "-0330"},  {"NT", "-0330"},    {"NUT", "-1100"},
    {"NZDT", "+1300"},  {"NZST", "+1200"}, {"O", "-0200"},    {"OMST", "+0600"},  {"ORAT", "+0500"},
    {"P", "-0300"},     {"PDT", "-0700"},  {"PET", "-0500"},  {"PETT", "+1200"},  {"PGT", "+1000"},
    {"PHOT", "+1300"},  {"PKT", "+0500"},  {"PMDT", "-0200"}, {"PMST", "-0300"},  {"PONT", "+1100"},
    {"PST", "-0800"},   {"PST", "+0800"},  {"PYST", "-0300"}, {"PYT", "-0400"},   {"Q", "-0400"},
    {"R", "-0500"},     {"RET", "+0400"},  {"ROTT", "-0300"}, {"S", "-0600"},     {"SAKT", "+1100"},
    {"SAMT", "+0400"},  {"SAST", "+0200"}, {"SBT", "+1100"},  {"SCT", "+0400"},   {"SGT", "+0800"},
    {"SLST", "+0530"},  {"SRT", "-0300"},  {"SST", "-1100"},  {"SST", "+0800"},   {"SYOT", "+0300"},
    {"T", "-0700"},     {"TAHT", "-1000"}, {"THA", "+0700"},  {"TFT", "+0500"},   {"TJT", "+0500"},
    {"TKT", "+1300"},   {"TLT", "+0900"},  {"TMT", "+0500"},  {"TOT", "+1300"},   {"TVT", "+1200"},
    {"U", "-0800"},     {"UCT", "+0000"},  {"ULAT", "+0800"}, {"UT", "+0000"},    {"UTC", "+0000"},
    {"UYST", "-0200"},  {"UYT", "-0300"},  {"UZT", "+0500"},  {"V", "-0900"},     {"VET", "-0430"},
    {"VLAT", "+1000"},  {"VOLT", "+0400"}, {"VOST", "+0600"}, {"VUT", "+1100"},   {"W", "-1000"},
    {"WAKT", "+1200"},  {"WAST", "+0200"}, {"WAT", "+0100"},  {"WDT", "+0900"},   {"WEDT", "+0100"},
    {"WEST", "+0100"},  {"WET", "+0000"},  {"WIT", "+0700"},  {"WST", "+0800"},   {"WST", "+1300"},
    {"X", "-1100"},     {"Y", "-1200"},    {"YAKT", "+0900"}, {"YEKT", "+0500"},  {"Z", "+0000"},
};
// The span handed out for this table does not fix its length, so this check is what catches a row
// added or lost by accident; change the number together with the table.
static_assert(std::size(kTimeZoneOffsetNames) == 245);

}  // namespace

// The 7 in the return type must match the array's length, or the conversion to a span does not
// compile.
std::span<const char* const, 7> DayAbbreviations() { return kDayAbbreviations; }

std::span<const char* const, 12> MonthAbbreviations() { return kMonthAbbreviations; }

// The column is the month less 1 and the row a set of spellings, so a reader tries the same column
// in each row: "SEPT" is found in column 8 of rows 1 and 6. The bytes are Latin-1, so UTF-8 text
// has to be converted before it is compared. In the French December the literal is split after
// \xC9 because a hexadecimal escape takes in every hex digit that follows, and the C would become
// part of it.
std::span<const std::array<const char*, 12>, 8> MonthNameVariants() { return kMonthNameVariants; }

std::span<const TTimeZoneOffsetName> TimeZoneOffsetNames() { return kTimeZoneOffsetNames; }

// The initialiser of a function-local static runs once, even when several threads make the first
// call together. A later change of the system's zone settings is not seen by this process.
const TTimeZoneInformation& TimeZoneInfo() {
  static const TTimeZoneInformation info = [] {
    TTimeZoneInformation i;
    GetTimeZoneInformation(i);
    return i;
  }();
  return info;
}

}  // namespace zel
