// The dotted IPv4 text read with SSSE3's byte shuffles, for the processors
// that have it: the parts' lengths found from the dots' bit mask and the
// digits gathered and weighed in a few vector steps. The scalar parser
// (ipv4_scalar.h) decides a part's length with a branch that a stream of random addresses
// mispredicts about every other part; this one has no branch on the text's
// contents until it accepts or rejects it.
#include "ipv4_text.h"

#if VORLAXEN_IPV4_SSSE3

#include <immintrin.h>

#include <cstdlib>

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
alignas(16) constexpr int8_t SHIFT_UP[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             0,  1,  2,  3,  4,  5,  6,  7,  -1, -1, -1, -1, -1, -1, -1, -1};

bool processor_has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}

// VORLAXEN_FORCE_SCALAR set to anything but "" or "0": the tests and the
// fuzz target run the scalar parser on a processor with SSSE3.
bool scalar_forced() {
  const char* value = std::getenv("VORLAXEN_FORCE_SCALAR");
  return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
}

}  // namespace

const bool ssse3_available = processor_has_ssse3();
const bool use_ssse3 = ssse3_available && !scalar_forced();

__attribute__((target("ssse3"))) int64_t parse_ipv4_ssse3(const char* text, size_t length) {
  if (length < 7 || length > 15) return -1;  // "0.0.0.0" to "255.255.255.255"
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
  if (!address_form) return -1;

  const __m128i places =
      _mm_shuffle_epi8(digits, _mm_load_si128(reinterpret_cast<const __m128i*>(PART_FORMS.shuffle[form])));
  // Hundreds times 100 plus tens times 10, and units: then their sum, a
  // part's value in each 32-bit lane.
  const __m128i pairs = _mm_maddubs_epi16(places, _mm_set1_epi32(100 | 10 << 8 | 1 << 16));
  const __m128i values = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  if (_mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) != 0) return -1;
  const __m128i in_order = _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(values, in_order)));
}

}  // namespace vorlaxen::detail

#endif
