// Address texts read with SSSE3's byte shuffles, for the processors that
// have it: the dotted IPv4 text and the full IPv6 form. The parts' or
// groups' places are found from bit masks of the separators and the digits
// gathered and weighed in a few vector steps. The byte-wise readers decide
// a part's length with a branch that a stream of random addresses
// mispredicts (an IPv4 part has one, two or three digits about as often);
// these have no branch on the text's contents until they accept or reject
// it.
#include "ipv4_text.h"

#if VORLAXEN_SSSE3

#include <immintrin.h>

namespace vorlaxen::detail {

namespace {

// The 81 ways to split a text into four parts of one to three digits. A
// form's key has a bit at each dot's place and one at the text's length;
// a multiplication takes the keys to distinct places of a 256-entry table
// (form_at), which gives the form's number, 1 to 81 (0: none). A form's
// shuffle puts part k's digits into the 4-byte lane k as hundreds, tens and
// units (a missing digit a zero), the lane's fourth byte zero.
constexpr uint32_t FORM_HASH = 0xa16634db;

constexpr unsigned form_slot(uint32_t key) { return (key * FORM_HASH) >> 24; }

struct part_forms {
  uint8_t form_at[256];
  uint32_t key[82];  // form 0: no text's key
  alignas(16) int8_t shuffle[82][16];
};

constexpr part_forms make_part_forms() {
  part_forms t{};
  for (int i = 0; i < 81; ++i) {
    const int lengths[4] = {i / 27 + 1, i / 9 % 3 + 1, i / 3 % 3 + 1, i % 3 + 1};
    const int form = i + 1;
    int start = 0;
    uint32_t key = 0;
    for (int k = 0; k < 4; ++k) {
      const int last = start + lengths[k] - 1;
      int8_t* lane = t.shuffle[form] + 4 * k;
      lane[0] = static_cast<int8_t>(lengths[k] == 3 ? start : -1);
      lane[1] = static_cast<int8_t>(lengths[k] >= 2 ? last - 1 : -1);
      lane[2] = static_cast<int8_t>(last);
      lane[3] = -1;
      key |= 1u << (last + 1);  // the dot after the part, or the length
      start = last + 2;
    }
    t.key[form] = key;
    t.form_at[form_slot(key)] = static_cast<uint8_t>(form);
  }
  return t;
}

constexpr part_forms PART_FORMS = make_part_forms();

// No two forms share a slot.
constexpr bool forms_apart() {
  int count = 0;
  for (const uint8_t form : PART_FORMS.form_at) count += form != 0;
  return count == 81;
}
static_assert(forms_apart(), "two forms of a dotted text share a slot");

// A window of 16 shuffle indexes taken from here at 16 - shift moves the
// bytes of an 8-byte word up by shift places and clears the rest.
alignas(16) constexpr int8_t SHIFT_UP[40] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

bool processor_has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}

}  // namespace

const bool has_ssse3 = processor_has_ssse3();

__attribute__((target("ssse3"))) bool parse_ipv4_ssse3(const char* text, size_t length, uint32_t& address) {
  if (length < 7 || length > 15) return false;  // "0.0.0.0" to "255.255.255.255"
  // The text's bytes in a register, zeros after them: two loads that
  // overlap, each within the text, the second moved up into place (stored
  // and loaded again, the bytes would wait for the store).
  __m128i low;
  __m128i high;
  size_t word;
  if (length >= 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, text, 8);
    std::memcpy(&b, text + length - 8, 8);
    low = _mm_cvtsi64_si128(static_cast<long long>(a));
    high = _mm_cvtsi64_si128(static_cast<long long>(b));
    word = 8;
  } else {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, text, 4);
    std::memcpy(&b, text + length - 4, 4);
    low = _mm_cvtsi32_si128(static_cast<int>(a));
    high = _mm_cvtsi32_si128(static_cast<int>(b));
    word = 4;
  }
  const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHIFT_UP + 16 - (length - word)));
  const __m128i bytes = _mm_or_si128(low, _mm_shuffle_epi8(high, shift));

  const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const auto mask_of = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  const unsigned is_digit = mask_of(_mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits));
  const unsigned is_dot = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
  const unsigned is_zero = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0')));
  const unsigned whole = (1u << length) - 1;
  const uint32_t key = is_dot | 1u << length;
  const unsigned form = PART_FORMS.form_at[form_slot(key)];
  const bool address_form = PART_FORMS.key[form] == key &&                        // one to three digits a part
                            ((is_digit | is_dot) & whole) == whole &&             // digits and dots only
                            ((1u | is_dot << 1) & is_zero & is_digit >> 1) == 0;  // no leading zero
  if (!address_form) return false;

  const __m128i places =
      _mm_shuffle_epi8(digits, _mm_load_si128(reinterpret_cast<const __m128i*>(PART_FORMS.shuffle[form])));
  // Hundreds times 100 plus tens times 10, and units: then their sum, a
  // part's value in each 32-bit lane.
  const __m128i pairs = _mm_maddubs_epi16(places, _mm_set1_epi32(100 | 10 << 8 | 1 << 16));
  const __m128i values = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  if (_mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) != 0) return false;
  const __m128i in_order = _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  address = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(values, in_order)));
  return true;
}

namespace {

// A window of 16 shuffle indexes taken from here at shift moves a
// register's bytes down by shift places and clears the rest.
alignas(16) constexpr int8_t SHIFT_DOWN[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

__attribute__((target("ssse3"))) inline __m128i moved_down(__m128i bytes, size_t by) {
  return _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHIFT_DOWN + by)));
}

// 16 bytes of a text classified: each hex digit's value (0 elsewhere), and
// bit masks of the hex digits and the colons.
struct hex_bytes {
  __m128i value;
  unsigned digit;
  unsigned colon;
};

__attribute__((target("ssse3"))) inline hex_bytes classify_hex(__m128i bytes) {
  const __m128i decimal = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  const __m128i value = _mm_or_si128(_mm_and_si128(is_decimal, decimal),
                                     _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  return {value, static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_decimal, is_letter))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))))};
}

}  // namespace

__attribute__((target("ssse3"))) bool parse_ipv6_full_ssse3(const char* text, size_t length, uint8_t out[16]) {
  if (length < 16 || length > 39) return false;
  // The text in three registers, zeros after it: its first 16 bytes, and
  // its last 16 moved down into place.
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
  const hex_bytes b0 = classify_hex(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
  hex_bytes b1;
  hex_bytes b2;
  if (length >= 32) {
    b1 = classify_hex(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)));
    b2 = classify_hex(moved_down(last, 48 - length));
  } else {
    b1 = classify_hex(moved_down(last, 32 - length));
    b2 = classify_hex(_mm_setzero_si128());
  }
  const uint64_t digit = b0.digit | uint64_t{b1.digit} << 16 | uint64_t{b2.digit} << 32;
  const uint64_t colon = b0.colon | uint64_t{b1.colon} << 16 | uint64_t{b2.colon} << 32;
  const uint64_t ends = colon | uint64_t{1} << length;                     // one past each group
  if ((digit | colon) != (uint64_t{1} << length) - 1 ||                    // digits and colons only
      (ends & (ends >> 1 | 1)) != 0 ||                                     // no group empty
      (digit & digit >> 1 & digit >> 2 & digit >> 3 & digit >> 4) != 0) {  // four digits at most
    return false;
  }
  // Each group's end in a byte of its own, and its start: seven colons.
  uint64_t end = 0;
  uint64_t rest = ends;
  // Unrolled at -O2 too, where PHP builds the module.
#pragma GCC unroll 8
  for (int group = 0; group < 8; ++group) {
    end |= static_cast<uint64_t>(__builtin_ctzll(rest | uint64_t{1} << 63)) << (8 * group);
    rest &= rest - 1;
  }
  if (rest != 0 || end >> 56 != length) return false;
  const uint64_t start = (end << 8) + 0x0101010101010100u;  // past the colon before

  // Group k's four digit places (the last four before its end), gathered
  // into the 4-byte lane k of two registers; a place before the group's
  // start, and so a missing leading digit, gives a zero.
  const __m128i ends_v = _mm_cvtsi64_si128(static_cast<long long>(end));
  const __m128i lengths_v = _mm_sub_epi8(ends_v, _mm_cvtsi64_si128(static_cast<long long>(start)));
  const __m128i back = _mm_setr_epi8(4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1);
  const __m128i place = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  __m128i half[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const __m128i spread = _mm_add_epi8(_mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                        _mm_set1_epi8(static_cast<char>(4 * h)));
    const __m128i within = _mm_cmpgt_epi8(_mm_add_epi8(_mm_shuffle_epi8(lengths_v, spread), place), _mm_set1_epi8(3));
    // The byte's place in the text, or -1 (every bit set) for a zero.
    const __m128i at =
        _mm_or_si128(_mm_sub_epi8(_mm_shuffle_epi8(ends_v, spread), back), _mm_andnot_si128(within, _mm_set1_epi8(-1)));
    // Taken from the register that holds it: an index of 16 or more, or
    // one with its top bit set, takes nothing.
    const __m128i ceiling = _mm_set1_epi8(0x70);
    const __m128i digits = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(b0.value, _mm_adds_epu8(at, ceiling)),
                     _mm_shuffle_epi8(b1.value, _mm_adds_epu8(_mm_sub_epi8(at, _mm_set1_epi8(16)), ceiling))),
        _mm_shuffle_epi8(b2.value, _mm_sub_epi8(at, _mm_set1_epi8(32))));
    half[h] = _mm_maddubs_epi16(digits, _mm_set1_epi16(16 | 1 << 8));  // two digits a byte
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(half[0], half[1]));
  return true;
}

}  // namespace vorlaxen::detail

#endif
