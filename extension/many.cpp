// Many addresses in one call: vorlaxen_get_all_many, vorlaxen_get_many and
// Vorlaxen\Database::lookupMany. The library searches a group of addresses
// side by side (db_query_answers); each group's answers are made into the
// values that the single calls give for one address, under the keys the
// addresses had. A call for one field asks the library for that field
// alone, so a row's other strings are never read.
extern "C" {
#include "php.h"
}

#include <string>
#include <string_view>

#include "calls.h"
#include "database_object.h"
#include "format.h"
#include "php_vorlaxen.h"
#include "values.h"

namespace {

using namespace vorlaxen;
using vorlaxen::php::lookup_caller;

// The mask of the field named, or 0 after a ValueError that lists the names
// as the engine's own functions list the values an argument may take.
uint32_t field_mask(const zend_string* field, uint32_t argument) {
  const uint32_t mask = php::field_mask_of(std::string_view(ZSTR_VAL(field), ZSTR_LEN(field)));
  if (mask != 0) return mask;
  std::string names = "must be one of ";
  for (const char* name : format::FIELD_NAMES) names += std::string("\"") + name + "\", ";
  names += std::string("or \"") + format::PROXY_STATUS_NAME + "\"";
  zend_argument_value_error(argument, "%s", names.c_str());
  return 0;
}

// The value for one answer. mask is MASK_ALL for every field, else the one
// field asked for. For the function, an answer of no row is false, any
// other the single call's value (the error texts, or -1 for the proxy
// status, for an address that cannot be looked up); for the method, a row's
// value as lookup gives it, else null, and null too for a field the type
// does not store, which lookup's array lacks.
void answer_value(zval* value, const query_answer& a, lookup_caller caller, uint32_t mask) {
  if (caller == lookup_caller::function) {
    if (a.kind == answer_kind::no_row) {
      ZVAL_FALSE(value);
    } else if (mask == MASK_ALL) {
      php::return_all(value, a);
    } else if (mask == MASK_PROXY_STATUS) {
      ZVAL_LONG(value, php::proxy_status_of(a));
    } else {
      php::return_field(value, a, mask);
    }
  } else if (a.kind != answer_kind::row) {
    ZVAL_NULL(value);
  } else if (mask == MASK_ALL) {
    php::return_record(value, a);
  } else if (mask == MASK_PROXY_STATUS) {
    ZVAL_LONG(value, php::proxy_status_of(a));
  } else if ((a.from_row & mask) != 0) {
    php::return_field(value, a, mask);
  } else {
    ZVAL_NULL(value);
  }
}

// An element that is not a string is looked up as a text that is no
// address.
void answer_many(zval* return_value, db_handle* handle, HashTable* addresses, lookup_caller caller, uint32_t mask) {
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
    db_query_answers(handle, texts, n, mask, answers);
    for (size_t i = 0; i < n; ++i) {
      zval value;
      answer_value(&value, answers[i], caller, mask);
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

PHP_FUNCTION(vorlaxen_get_all_many) {
  db_handle* handle = php::function_database();
  if (handle == nullptr) RETURN_FALSE;
  HashTable* addresses;
  ZEND_PARSE_PARAMETERS_START(1, 1)
  Z_PARAM_ARRAY_HT(addresses)
  ZEND_PARSE_PARAMETERS_END();
  answer_many(return_value, handle, addresses, lookup_caller::function, MASK_ALL);
}

PHP_FUNCTION(vorlaxen_get_many) {
  db_handle* handle = php::function_database();
  if (handle == nullptr) RETURN_FALSE;
  HashTable* addresses;
  zend_string* field;
  ZEND_PARSE_PARAMETERS_START(2, 2)
  Z_PARAM_ARRAY_HT(addresses)
  Z_PARAM_STR(field)
  ZEND_PARSE_PARAMETERS_END();
  const uint32_t mask = field_mask(field, 2);
  if (mask == 0) RETURN_THROWS();
  answer_many(return_value, handle, addresses, lookup_caller::function, mask);
}

ZEND_METHOD(Vorlaxen_Database, lookupMany) {
  HashTable* addresses;
  zend_string* field = nullptr;
  ZEND_PARSE_PARAMETERS_START(1, 2)
  Z_PARAM_ARRAY_HT(addresses)
  Z_PARAM_OPTIONAL
  Z_PARAM_STR_OR_NULL(field)
  ZEND_PARSE_PARAMETERS_END();
  uint32_t mask = MASK_ALL;
  if (field != nullptr) {
    mask = field_mask(field, 2);
    if (mask == 0) RETURN_THROWS();
  }
  db_handle* handle = php::lookup_handle(ZEND_THIS);
  if (handle == nullptr) RETURN_THROWS();
  answer_many(return_value, handle, addresses, lookup_caller::method, mask);
}
