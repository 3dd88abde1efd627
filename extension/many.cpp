// Many addresses in one call: vorlaxen_get_all_many and
// Vorlaxen\Database::lookupMany. The library searches a group of addresses
// side by side (db_query_answers); each group's answers are made into the
// values that vorlaxen_get_all and lookup give for one address, under the
// keys the addresses had.
extern "C" {
#include "php.h"
}

#include "calls.h"
#include "database_object.h"
#include "php_vorlaxen.h"
#include "values.h"

namespace {

using namespace vorlaxen;
using vorlaxen::php::lookup_caller;

// An element that is not a string is looked up as a text that is no
// address. For the function, an answer of no row is false, any other the
// array of eleven fields (the error texts for an address that cannot be
// looked up); for the method, a row's array, else null.
void lookup_many(INTERNAL_FUNCTION_PARAMETERS, lookup_caller caller) {
  db_handle* handle = nullptr;
  if (caller == lookup_caller::function) {
    handle = php::function_database();
    if (handle == nullptr) RETURN_FALSE;
  }
  HashTable* addresses;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_ARRAY_HT(addresses)
  ZEND_PARSE_PARAMETERS_END();
  if (caller == lookup_caller::method) {
    handle = php::lookup_handle(ZEND_THIS);
    if (handle == nullptr) RETURN_THROWS();
  }
  array_init_size(return_value, zend_hash_num_elements(addresses));
  if (zend_hash_num_elements(addresses) == 0) return;

  constexpr size_t GROUP = QUERY_GROUP;
  address_text texts[GROUP];
  zend_string* keys[GROUP];
  zend_ulong indexes[GROUP];
  auto* answers = static_cast<query_answer*>(safe_emalloc(GROUP, sizeof(query_answer), 0));
  size_t n = 0;
  HashTable* out = Z_ARRVAL_P(return_value);
  auto flush = [&]() {
    db_query_answers(handle, texts, n, MASK_ALL, answers);
    for (size_t i = 0; i < n; ++i) {
      zval value;
      const query_answer& a = answers[i];
      if (caller == lookup_caller::function) {
        if (a.kind == answer_kind::no_row) {
          ZVAL_FALSE(&value);
        } else {
          php::return_all(&value, a);
        }
      } else if (a.kind == answer_kind::row) {
        php::return_record(&value, a);
      } else {
        ZVAL_NULL(&value);
      }
      if (keys[i] != nullptr) {
        zend_hash_update(out, keys[i], &value);
      } else {
        zend_hash_index_update(out, indexes[i], &value);
      }
    }
    n = 0;
  };
  zend_string* key;
  zend_ulong index;
  zval* element;
  ZEND_HASH_FOREACH_KEY_VAL(addresses, index, key, element) {
    ZVAL_DEREF(element);
    if (Z_TYPE_P(element) == IS_STRING) {
      texts[n] = {Z_STRVAL_P(element), Z_STRLEN_P(element)};
    } else {
      texts[n] = {"", 0};
    }
    keys[n] = key;
    indexes[n] = index;
    if (++n == GROUP) flush();
  }
  ZEND_HASH_FOREACH_END();
  if (n != 0) flush();
  efree(answers);
}

}  // namespace

PHP_FUNCTION(vorlaxen_get_all_many) { lookup_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::function); }

ZEND_METHOD(Vorlaxen_Database, lookupMany) { lookup_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, lookup_caller::method); }
