/*
 * The lookup library as plain C calls, for the PostgreSQL glue. The glue is C
 * because the server reports errors with longjmp: no C++ frame is ever on the
 * stack when it does, and nothing here throws or calls the server. Answers are
 * copied out by the caller before its next call.
 */
#ifndef VORLAXEN_POSTGRESQL_BRIDGE_H
#define VORLAXEN_POSTGRESQL_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The twelve text fields in the order of the SQL record type. */
#define VX_FIELDS 12
#define VX_ALL_FIELDS 0x0FFFu
extern const char* const vx_field_names[VX_FIELDS];

#define VX_MESSAGE_SIZE 1280

enum vx_mode { VX_FILE_IO = 0, VX_CACHE_MEMORY = 1, VX_SHARED_MEMORY = 2 };

/* Why a database cannot be used. */
enum vx_failure {
  VX_OK = 0,
  VX_FAIL_SYSTEM,      /* a system call failed: errno_value */
  VX_FAIL_NOT_REGULAR, /* a directory, FIFO, device or socket */
  VX_FAIL_MEMORY,
  VX_FAIL_TOO_LARGE,
  VX_FAIL_UNSOUND, /* the header cannot describe the file */
  VX_FAIL_MODE     /* the lookup mode cannot be used */
};

typedef struct vx_error {
  enum vx_failure kind;
  int errno_value;
  char message[VX_MESSAGE_SIZE];
} vx_error;

typedef struct vx_source vx_source;

/* Opens path in mode, checks its header; null with error filled. */
vx_source* vx_open(const char* path, int mode, vx_error* error);
void vx_close(vx_source* source);
/* 1 when the path now names another file than the one opened, 0 when not,
 * -1 when it cannot be examined. One stat. */
int vx_path_changed(const vx_source* source);

enum vx_kind { VX_NO_ROW = 0, VX_ROW, VX_INVALID_ADDRESS, VX_IPV6_MISSING };

typedef struct vx_text {
  const char* data;
  uint32_t size;
} vx_text;

/* An answer, valid until the next call with the same source. */
typedef struct vx_answer {
  enum vx_kind kind;
  uint32_t stored; /* bit i: text[i] was read from the row */
  int is_proxy;    /* -1, 0, 1 or 2 for a row */
  vx_text text[VX_FIELDS];
} vx_answer;

typedef struct vx_network {
  int family;        /* 4 or 6 */
  uint8_t first[16]; /* network order; IPv4 in the first four bytes */
  uint8_t last[16];
  uint8_t block[16];
  int prefix_length;
} vx_network;

/* fields: the bits of the texts wanted (bit i: vx_field_names[i]).
 * network may be null. */
const vx_answer* vx_lookup_bytes(vx_source* source, const uint8_t* bytes, size_t length, uint32_t fields,
                                 int want_status, vx_network* network);
const vx_answer* vx_lookup_text(vx_source* source, const char* text, size_t length, uint32_t fields, int want_status,
                                vx_network* network);

/* The ranges of a family (4 or 6), as the file holds them. */
uint32_t vx_range_count(const vx_source* source, int family);
const vx_answer* vx_range_at(vx_source* source, int family, uint32_t index, vx_network* network);

/* The sentence for an answer of kind VX_INVALID_ADDRESS or VX_IPV6_MISSING;
 * the address as text, or as bytes when text is null. */
void vx_address_failure(enum vx_kind kind, const char* text, size_t length, const uint8_t* bytes, size_t byte_length,
                        char* buffer, size_t size);

typedef struct vx_metadata {
  int type;
  int columns;
  int year, month, day;
  int64_t ipv4_rows;
  int64_t ipv6_rows;
  int ipv4_indexed;
  int ipv6_indexed;
  int64_t file_size;
  int mode;       /* the mode in force */
  int proxy_data; /* some row's proxy type is other than "-" */
  int header_sound;
  char header_problem[256]; /* "" when sound */
  char area[64];            /* the shared area in use or refused; "" if none */
  char shared_refused[256]; /* why shared memory was refused; "" */
  int64_t opened_device;
  int64_t opened_inode;
  int64_t opened_size;
  int64_t opened_modified_ns;
} vx_metadata;

void vx_get_metadata(const vx_source* source, vx_metadata* out);

/* Text of an address (4 or 6) as the library writes it. */
const char* vx_address_text(int family, const uint8_t address[16], char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
