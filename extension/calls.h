// What the functions and the methods of Vorlaxen\Database share: the one
// lookup every getter, vorlaxen_get_all, vorlaxen_is_proxy,
// vorlaxen_get_network, lookup, isProxy and network are made of, and the one
// open of a path.
#ifndef VORLAXEN_EXTENSION_CALLS_H
#define VORLAXEN_EXTENSION_CALLS_H

extern "C" {
#include "php.h"
}

#include "vorlaxen.h"

namespace vorlaxen::php {

// Who asks: a function (the thread's one database; no row gives false) or a
// method (the object's own database; exceptions for what is no address).
enum class lookup_caller : uint8_t { function, method };
// What the answer becomes: one field's text (mask names it), vorlaxen_get_all's
// array, the proxy status, Database::lookup's array, or the network that
// matched (Database::network, vorlaxen_get_network).
enum class answer_shape : uint8_t { field, all_fields, proxy_status, record, network };

// The body of a lookup function or method taking one address text.
void lookup_address(INTERNAL_FUNCTION_PARAMETERS, lookup_caller caller, answer_shape shape, uint32_t mask);

// The thread's database for a function, or null after a warning: the
// functions refuse to run, before looking at their arguments, without one.
db_handle* function_database();

// Opens path as the engine's own file functions would: refused outside
// open_basedir (with the engine's warning when warn), made absolute into
// resolved (MAXPATHLEN bytes) without resolving links, so that a later look
// at the path sees where a switched link points. Gives the handle, or null with the sentence
// in message (VORLAXEN_LAST_ERROR_SIZE bytes) and outside_basedir telling
// whether open_basedir refused the path.
db_handle* open_path(const char* path, bool warn, const db_options* options, char* resolved, char* message,
                     bool& outside_basedir);

}  // namespace vorlaxen::php

#endif
