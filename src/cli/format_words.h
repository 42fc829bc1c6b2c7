// SPDX-License-Identifier: MIT
#ifndef PATCHSIEVE_CLI_FORMAT_WORDS_H_
#define PATCHSIEVE_CLI_FORMAT_WORDS_H_

// What each format's checks and finds say, in words and in JSON: one overload for each of the
// types its row of the table of formats yields, in that format's own words file
// (ips_words.cc for IPS and IPS32, ups_words.cc, bps_words.cc, rup_words.cc, ppf_words.cc,
// vcdiff_words.cc, ebp_words.cc).
// The lines and objects reach them through the variants, so a format without its words does
// not compile.

#include <string>

#include "cli/json_object.h"
#include "formats/format_table.h"

// After "<path>: ": "<format> patch, ..." with what the patch holds, or "not a <format>
// patch: <why>".
std::string CheckWords(PatchFormat format, const RecordsCheck& check);
std::string CheckWords(PatchFormat format, const UpsCheck& check);
std::string CheckWords(PatchFormat format, const BpsCheck& check);
std::string CheckWords(PatchFormat format, const RupCheck& check);
std::string CheckWords(PatchFormat format, const PpfCheck& check);
std::string CheckWords(PatchFormat format, const ApsCheck& check);
std::string CheckWords(PatchFormat format, const VcdiffCheck& check);
std::string CheckWords(PatchFormat format, const EbpCheck& check);

// Why a file checked is not a patch, and where.
std::string WhyNot(const RecordsCheck& check);
std::string WhyNot(const UpsCheck& check);
std::string WhyNot(const BpsCheck& check);
std::string WhyNot(const RupCheck& check);
std::string WhyNot(const PpfCheck& check);
std::string WhyNot(const ApsCheck& check);
std::string WhyNot(const VcdiffCheck& check);
std::string WhyNot(const EbpCheck& check);

// The JSON fields of a file that is a patch.
void AddCheckFields(JsonObject& object, const RecordsCheck& check);
void AddCheckFields(JsonObject& object, const UpsCheck& check);
void AddCheckFields(JsonObject& object, const BpsCheck& check);
void AddCheckFields(JsonObject& object, const RupCheck& check);
void AddCheckFields(JsonObject& object, const PpfCheck& check);
void AddCheckFields(JsonObject& object, const ApsCheck& check);
void AddCheckFields(JsonObject& object, const VcdiffCheck& check);
void AddCheckFields(JsonObject& object, const EbpCheck& check);

// The words of a found patch's line around its count of units and its length: the count
// itself where the row's unit word does not fit ("3 blocks"), right after the count ("(1
// going back)" and the like, with its space), and after the length (with its comma).
struct FoundPhrases {
  std::string units;
  std::string after_units;
  std::string after_length;
};
FoundPhrases FoundWords(const FoundRecords& found);
FoundPhrases FoundWords(const UpsFound& found);
FoundPhrases FoundWords(const BpsFound& found);
FoundPhrases FoundWords(const RupFound& found);
FoundPhrases FoundWords(const PpfFound& found);
FoundPhrases FoundWords(const VcdiffFound& found);

// A found patch held apart has the words of what it holds.
template <typename Found>
FoundPhrases FoundWords(const Boxed<Found>& found) {
  return FoundWords(*found);
}
template <typename Found>
void AddFoundFields(JsonObject& object, const Boxed<Found>& found) {
  AddFoundFields(object, *found);
}
FoundPhrases FoundWords(const ApsFound& found);
FoundPhrases FoundWords(const EbpFound& found);

// The JSON fields of a found patch after its length.
void AddFoundFields(JsonObject& object, const FoundRecords& found);
void AddFoundFields(JsonObject& object, const UpsFound& found);
void AddFoundFields(JsonObject& object, const BpsFound& found);
void AddFoundFields(JsonObject& object, const RupFound& found);
void AddFoundFields(JsonObject& object, const PpfFound& found);
void AddFoundFields(JsonObject& object, const ApsFound& found);
void AddFoundFields(JsonObject& object, const VcdiffFound& found);
void AddFoundFields(JsonObject& object, const EbpFound& found);

// Why the walk from a header found a damaged patch and no patch, and where.
std::string DamageWords(PatchFormat format, const RecordsDamage& damage);
std::string DamageWords(PatchFormat format, const UpsCheck& damage);
std::string DamageWords(PatchFormat format, const BpsCheck& damage);
std::string DamageWords(PatchFormat format, const RupCheck& damage);
std::string DamageWords(PatchFormat format, const PpfCheck& damage);
std::string DamageWords(PatchFormat format, const ApsCheck& damage);
std::string DamageWords(PatchFormat format, const VcdiffCheck& damage);

// The JSON fields of a damaged patch before its reason.
void AddDamageFields(JsonObject& object, const RecordsDamage& damage);
void AddDamageFields(JsonObject& object, const UpsCheck& damage);
void AddDamageFields(JsonObject& object, const BpsCheck& damage);
void AddDamageFields(JsonObject& object, const RupCheck& damage);
void AddDamageFields(JsonObject& object, const PpfCheck& damage);
void AddDamageFields(JsonObject& object, const ApsCheck& damage);
void AddDamageFields(JsonObject& object, const VcdiffCheck& damage);

#endif  // PATCHSIEVE_CLI_FORMAT_WORDS_H_
