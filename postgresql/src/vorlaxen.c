/*
 * vorlaxen for PostgreSQL: what a proxy-intelligence database file holds for
 * an inet value or an address text, as SQL functions.
 *
 * Each backend (and each parallel worker) holds one open database, opened at
 * its first lookup from the settings vorlaxen.database and vorlaxen.mode, and
 * opened again when either changes to another value. At the start of a statement, once
 * vorlaxen.follow_interval has passed since the last look, the path is
 * examined (one stat); when it names another file, that file is opened and
 * used from then on. A file that cannot be used there leaves the one in use.
 *
 * Errors are raised here only, after the library's call has returned: the
 * library (bridge.cpp) never calls the server, so the server's longjmp never
 * crosses a C++ frame.
 */
#include "postgres.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>

#include "access/htup_details.h"
#include "access/xact.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/datetime.h"
#include "utils/guc.h"
#include "utils/inet.h"
#include "utils/memutils.h"
#include "utils/timestamp.h"
#include "utils/tuplestore.h"

#include "bridge.h"

PG_MODULE_MAGIC;

void		_PG_init(void);

/* ---- settings ---- */

static char *database_setting = NULL;
static int	mode_setting = VX_FILE_IO;
static int	follow_setting = 10;	/* seconds; 0: never */

static const struct config_enum_entry mode_options[] = {
	{"file", VX_FILE_IO, false},
	{"cache", VX_CACHE_MEMORY, false},
	{"shared", VX_SHARED_MEMORY, false},
	{NULL, 0, false}
};

/* Bumped whenever the path or the mode changes (also when a SET is rolled
 * back), so the next lookup opens the database the settings now name. */
static uint64 settings_generation = 1;

static bool
check_database(char **newval, void **extra, GucSource source)
{
	if (*newval == NULL || (*newval)[0] == '\0' || is_absolute_path(*newval))
		return true;
	GUC_check_errdetail("The path of the database file must be absolute.");
	return false;
}

static void
assign_database(const char *newval, void *extra)
{
	settings_generation++;
}

static void
assign_mode(int newval, void *extra)
{
	settings_generation++;
}

void
_PG_init(void)
{
	/* Superuser only: no ordinary role may make the server open a file of
	 * its choosing, or fill shared memory. */
	DefineCustomStringVariable("vorlaxen.database",
							   "Path of the vorlaxen database file.",
							   "An absolute path; empty: no database.",
							   &database_setting, "", PGC_SUSET, 0,
							   check_database, assign_database, NULL);
	DefineCustomEnumVariable("vorlaxen.mode",
							 "How lookups read the database file: file, cache or shared.",
							 "file reads the file for each lookup, cache copies it into each backend's memory, "
							 "shared into one shared-memory area for every backend.",
							 &mode_setting, VX_FILE_IO, mode_options, PGC_SUSET, 0,
							 NULL, assign_mode, NULL);
	DefineCustomIntVariable("vorlaxen.follow_interval",
							"How often a backend looks whether another file was put at the path.",
							"At a statement's start, once this much time has passed since the last look; "
							"0: never.",
							&follow_setting, 10, 0, INT_MAX / 1000, PGC_USERSET, GUC_UNIT_S,
							NULL, NULL, NULL);
	MarkGUCPrefixReserved("vorlaxen");
}

/* ---- the open database ---- */

static vx_source *source = NULL;
static uint64 source_generation = 0;
static char *source_path = NULL;	/* the path and mode it was opened by */
static int	source_mode = VX_FILE_IO;
static TimestampTz checked_at = 0;

static const char *
mode_name(int mode)
{
	return mode == VX_CACHE_MEMORY ? "cache" : mode == VX_SHARED_MEMORY ? "shared" : "file";
}

/* The errors errcode_for_file_access() has a class for. */
static bool
file_access_errno(int value)
{
	switch (value)
	{
		case EPERM:
		case EACCES:
		case EROFS:
		case ENOENT:
		case ENOTDIR:
		case EISDIR:
		case ENOSPC:
		case ENFILE:
		case EMFILE:
		case EIO:
			return true;
		default:
			return false;
	}
}

static void
report_open_failure(const vx_error *error)
{
	int			code;

	switch (error->kind)
	{
		case VX_FAIL_SYSTEM:
			if (file_access_errno(error->errno_value))
			{
				/* As the server's own file access reports it: 58P01 for
				 * a missing file, 42501 for one it may not read, ... */
				errno = error->errno_value;
				ereport(ERROR, (errcode_for_file_access(), errmsg("%s", error->message)));
			}
			/* Any other system call's failure (a full /dev/shm gives
			 * EFAULT when the area is filled). */
			code = ERRCODE_SYSTEM_ERROR;
			break;
		case VX_FAIL_NOT_REGULAR:
			code = ERRCODE_WRONG_OBJECT_TYPE;
			break;
		case VX_FAIL_MEMORY:
			code = ERRCODE_OUT_OF_MEMORY;
			break;
		case VX_FAIL_TOO_LARGE:
			code = ERRCODE_PROGRAM_LIMIT_EXCEEDED;
			break;
		case VX_FAIL_UNSOUND:
			code = ERRCODE_DATA_CORRUPTED;
			break;
		default:
			code = ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE;
			break;
	}
	ereport(ERROR, (errcode(code), errmsg("%s", error->message)));
}

/* Opens the database the settings name, replacing the one held. */
static void
open_from_settings(void)
{
	vx_error	error;
	vx_source  *opened;
	char	   *path;

	vx_close(source);
	source = NULL;
	if (database_setting == NULL || database_setting[0] == '\0')
		ereport(ERROR,
				(errcode(ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE),
				 errmsg("vorlaxen.database is not set"),
				 errhint("A superuser sets it, in postgresql.conf or with ALTER SYSTEM.")));
	/* Before the open: nothing may fail between it and keeping its handle. */
	path = MemoryContextStrdup(TopMemoryContext, database_setting);
	opened = vx_open(path, mode_setting, &error);
	if (opened == NULL)
	{
		pfree(path);
		report_open_failure(&error);
	}
	if (source_path != NULL)
		pfree(source_path);
	source_path = path;
	source_mode = mode_setting;
	source = opened;
	source_generation = settings_generation;
	checked_at = GetCurrentStatementStartTimestamp();
}

/* When the path names another file: that file, if it can be used. */
static void
follow_path(TimestampTz now)
{
	vx_error	error;
	vx_source  *opened;

	checked_at = now;
	if (vx_path_changed(source) != 1)
		return;
	opened = vx_open(source_path, source_mode, &error);
	if (opened == NULL)
	{
		ereport(LOG, (errmsg("vorlaxen: keeping the database in use: %s", error.message)));
		return;
	}
	vx_close(source);
	source = opened;
}

/* Whether the settings still name what the source was opened by: a SET, a
 * RESET or a pooler's RESET ALL to the same values keeps it. */
static bool
settings_unchanged(void)
{
	if (source_generation == settings_generation)
		return true;
	if (mode_setting != source_mode || database_setting == NULL || strcmp(database_setting, source_path) != 0)
		return false;
	source_generation = settings_generation;
	return true;
}

static vx_source *
current_source(void)
{
	if (source == NULL || !settings_unchanged())
		open_from_settings();
	else if (follow_setting > 0)
	{
		TimestampTz now = GetCurrentStatementStartTimestamp();

		if (now - checked_at >= (TimestampTz) follow_setting * USECS_PER_SEC)
			follow_path(now);
	}
	return source;
}

/* ---- values ---- */

static void
report_address(const vx_answer *answer, const char *text, size_t length,
			   const uint8 *bytes, size_t byte_length)
{
	char		message[256];

	vx_address_failure(answer->kind, text, length, bytes, byte_length, message, sizeof message);
	/* A text that is no address is malformed input; an IPv6 address on a
	 * file without IPv6 ranges is a valid value this file cannot answer. */
	ereport(ERROR,
			(errcode(answer->kind == VX_IPV6_MISSING ? ERRCODE_INVALID_PARAMETER_VALUE
					 : ERRCODE_INVALID_TEXT_REPRESENTATION),
			 errmsg("%s", message)));
}

static const vx_answer *
lookup_argument(FunctionCallInfo fcinfo, Oid type, uint32 fields, bool status, vx_network *network)
{
	vx_source  *db = current_source();
	const vx_answer *answer;

	if (type == INETOID)
	{
		inet	   *address = PG_GETARG_INET_PP(0);
		const uint8 *bytes = ip_addr(address);
		size_t		length = ip_family(address) == PGSQL_AF_INET ? 4 : 16;

		answer = vx_lookup_bytes(db, bytes, length, fields, status, network);
		if (answer->kind == VX_INVALID_ADDRESS || answer->kind == VX_IPV6_MISSING)
			report_address(answer, NULL, 0, bytes, length);
	}
	else
	{
		text	   *address = PG_GETARG_TEXT_PP(0);

		answer = vx_lookup_text(db, VARDATA_ANY(address), VARSIZE_ANY_EXHDR(address), fields, status, network);
		if (answer->kind == VX_INVALID_ADDRESS || answer->kind == VX_IPV6_MISSING)
			report_address(answer, VARDATA_ANY(address), VARSIZE_ANY_EXHDR(address), NULL, 0);
	}
	return answer;
}

static Datum
inet_datum(int family, const uint8 *address, int bits)
{
	inet	   *value = (inet *) palloc0(sizeof(inet));

	ip_family(value) = family == 4 ? PGSQL_AF_INET : PGSQL_AF_INET6;
	ip_bits(value) = bits;
	memcpy(ip_addr(value), address, family == 4 ? 4 : 16);
	SET_INET_VARSIZE(value);
	return InetPGetDatum(value);
}

/* The composite result type, made once per call site. */
static TupleDesc
result_desc(FunctionCallInfo fcinfo)
{
	if (fcinfo->flinfo->fn_extra == NULL)
	{
		MemoryContext before = MemoryContextSwitchTo(fcinfo->flinfo->fn_mcxt);
		TupleDesc	desc;

		if (get_call_result_type(fcinfo, NULL, &desc) != TYPEFUNC_COMPOSITE)
			elog(ERROR, "vorlaxen: the function's result type is not a row type");
		fcinfo->flinfo->fn_extra = BlessTupleDesc(CreateTupleDescCopy(desc));
		MemoryContextSwitchTo(before);
	}
	return (TupleDesc) fcinfo->flinfo->fn_extra;
}

/* A stored text (UTF-8) in the server's encoding. A damaged file's bytes
 * that are no UTF-8 are an error: a text value must be valid, or tables
 * that keep it cannot be dumped and restored. */
static text *
stored_text(const vx_text *stored)
{
	const char *converted = pg_any_to_server(stored->data, (int) stored->size, PG_UTF8);
	int			length = converted == stored->data ? (int) stored->size : (int) strlen(converted);

	return cstring_to_text_with_len(converted, length);
}

/* The twelve fields, NULL where the type stores none, then is_proxy. */
static void
record_values(const vx_answer *answer, Datum *values, bool *nulls)
{
	for (int i = 0; i < VX_FIELDS; i++)
	{
		nulls[i] = (answer->stored & (1u << i)) == 0;
		values[i] = nulls[i] ? (Datum) 0 : PointerGetDatum(stored_text(&answer->text[i]));
	}
	values[VX_FIELDS] = Int32GetDatum(answer->is_proxy);
	nulls[VX_FIELDS] = false;
}

static Datum
lookup_record(FunctionCallInfo fcinfo, Oid type)
{
	const vx_answer *answer = lookup_argument(fcinfo, type, VX_ALL_FIELDS, true, NULL);
	TupleDesc	desc;
	Datum		values[VX_FIELDS + 1];
	bool		nulls[VX_FIELDS + 1];

	if (answer->kind == VX_NO_ROW)
		PG_RETURN_NULL();
	record_values(answer, values, nulls);
	desc = result_desc(fcinfo);
	PG_RETURN_DATUM(HeapTupleGetDatum(heap_form_tuple(desc, values, nulls)));
}

static Datum
lookup_field(FunctionCallInfo fcinfo, Oid type, int field)
{
	const vx_answer *answer = lookup_argument(fcinfo, type, 1u << field, false, NULL);

	if (answer->kind == VX_NO_ROW || (answer->stored & (1u << field)) == 0)
		PG_RETURN_NULL();
	PG_RETURN_TEXT_P(stored_text(&answer->text[field]));
}

static Datum
lookup_is_proxy(FunctionCallInfo fcinfo, Oid type)
{
	const vx_answer *answer = lookup_argument(fcinfo, type, 0, true, NULL);

	if (answer->kind == VX_NO_ROW)
		PG_RETURN_NULL();
	PG_RETURN_INT32(answer->is_proxy);
}

static Datum
lookup_network(FunctionCallInfo fcinfo, Oid type)
{
	vx_network	network;
	const vx_answer *answer = lookup_argument(fcinfo, type, 0, false, &network);
	TupleDesc	desc;
	Datum		values[4];
	bool		nulls[4] = {false, false, false, false};
	const int	top = network.family == 4 ? 32 : 128;

	if (answer->kind == VX_NO_ROW)
		PG_RETURN_NULL();
	values[0] = Int32GetDatum(network.family);
	values[1] = inet_datum(network.family, network.first, top);
	values[2] = inet_datum(network.family, network.last, top);
	values[3] = inet_datum(network.family, network.block, network.prefix_length);
	desc = result_desc(fcinfo);
	PG_RETURN_DATUM(HeapTupleGetDatum(heap_form_tuple(desc, values, nulls)));
}

/* ---- the SQL functions ---- */

PG_FUNCTION_INFO_V1(vorlaxen_pg_lookup);
Datum
vorlaxen_pg_lookup(PG_FUNCTION_ARGS)
{
	return lookup_record(fcinfo, INETOID);
}

PG_FUNCTION_INFO_V1(vorlaxen_pg_lookup_text);
Datum
vorlaxen_pg_lookup_text(PG_FUNCTION_ARGS)
{
	return lookup_record(fcinfo, TEXTOID);
}

PG_FUNCTION_INFO_V1(vorlaxen_pg_is_proxy);
Datum
vorlaxen_pg_is_proxy(PG_FUNCTION_ARGS)
{
	return lookup_is_proxy(fcinfo, INETOID);
}

PG_FUNCTION_INFO_V1(vorlaxen_pg_is_proxy_text);
Datum
vorlaxen_pg_is_proxy_text(PG_FUNCTION_ARGS)
{
	return lookup_is_proxy(fcinfo, TEXTOID);
}

PG_FUNCTION_INFO_V1(vorlaxen_pg_network);
Datum
vorlaxen_pg_network(PG_FUNCTION_ARGS)
{
	return lookup_network(fcinfo, INETOID);
}

PG_FUNCTION_INFO_V1(vorlaxen_pg_network_text);
Datum
vorlaxen_pg_network_text(PG_FUNCTION_ARGS)
{
	return lookup_network(fcinfo, TEXTOID);
}

/* One function per field, for inet and for text; index as vx_field_names. */
#define FIELD_FUNCTIONS(name, index) \
	PG_FUNCTION_INFO_V1(vorlaxen_pg_##name); \
	Datum vorlaxen_pg_##name(PG_FUNCTION_ARGS) { return lookup_field(fcinfo, INETOID, index); } \
	PG_FUNCTION_INFO_V1(vorlaxen_pg_##name##_text); \
	Datum vorlaxen_pg_##name##_text(PG_FUNCTION_ARGS) { return lookup_field(fcinfo, TEXTOID, index); }

FIELD_FUNCTIONS(country_short, 0)
FIELD_FUNCTIONS(country_long, 1)
FIELD_FUNCTIONS(region, 2)
FIELD_FUNCTIONS(city, 3)
FIELD_FUNCTIONS(isp, 4)
FIELD_FUNCTIONS(proxy_type, 5)
FIELD_FUNCTIONS(domain, 6)
FIELD_FUNCTIONS(usage_type, 7)
FIELD_FUNCTIONS(asn, 8)
FIELD_FUNCTIONS(as, 9)
FIELD_FUNCTIONS(last_seen, 10)
FIELD_FUNCTIONS(threat, 11)

/* Every range of a family, in order: first, last, the fields, is_proxy. */
PG_FUNCTION_INFO_V1(vorlaxen_pg_ranges);
Datum
vorlaxen_pg_ranges(PG_FUNCTION_ARGS)
{
	int32		family = PG_GETARG_INT32(0);
	vx_source  *db;
	ReturnSetInfo *rsinfo = (ReturnSetInfo *) fcinfo->resultinfo;
	MemoryContext row_context;
	uint32		count;

	if (family != 4 && family != 6)
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("family must be 4 or 6")));
	db = current_source();
	InitMaterializedSRF(fcinfo, 0);
	row_context = AllocSetContextCreate(CurrentMemoryContext, "vorlaxen ranges", ALLOCSET_SMALL_SIZES);
	count = vx_range_count(db, family);
	for (uint32 i = 0; i < count; i++)
	{
		vx_network	network;
		const vx_answer *answer;
		Datum		values[VX_FIELDS + 3];
		bool		nulls[VX_FIELDS + 3];
		MemoryContext before;
		const int	top = family == 4 ? 32 : 128;

		CHECK_FOR_INTERRUPTS();
		answer = vx_range_at(db, family, i, &network);
		if (answer->kind != VX_ROW)
			break;
		before = MemoryContextSwitchTo(row_context);
		values[0] = inet_datum(family, network.first, top);
		values[1] = inet_datum(family, network.last, top);
		nulls[0] = nulls[1] = false;
		record_values(answer, values + 2, nulls + 2);
		MemoryContextSwitchTo(before);
		tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
		MemoryContextReset(row_context);
	}
	MemoryContextDelete(row_context);
	return (Datum) 0;
}

static Datum
text_or_null(const char *text)
{
	return text[0] == '\0' ? (Datum) 0 : CStringGetTextDatum(text);
}

/* What the database in use is. */
PG_FUNCTION_INFO_V1(vorlaxen_pg_metadata);
Datum
vorlaxen_pg_metadata(PG_FUNCTION_ARGS)
{
	vx_source  *db = current_source();
	vx_metadata m;
	TupleDesc	desc;
	Datum		values[19];
	bool		nulls[19];
	int			leap;

	vx_get_metadata(db, &m);
	memset(nulls, 0, sizeof nulls);
	values[0] = CStringGetTextDatum(source_path);
	values[1] = Int32GetDatum(m.type);
	values[2] = Int32GetDatum(m.columns);
	/* The header's date, NULL when it is no date. */
	leap = isleap(m.year) ? 1 : 0;
	if (m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= day_tab[leap][m.month - 1])
		values[3] = DateADTGetDatum(date2j(m.year, m.month, m.day) - POSTGRES_EPOCH_JDATE);
	else
		nulls[3] = true;
	values[4] = Int64GetDatum(m.ipv4_rows);
	values[5] = Int64GetDatum(m.ipv6_rows);
	values[6] = BoolGetDatum(m.ipv4_indexed);
	values[7] = BoolGetDatum(m.ipv6_indexed);
	values[8] = Int64GetDatum(m.file_size);
	values[9] = CStringGetTextDatum(mode_name(m.mode));
	values[10] = BoolGetDatum(m.proxy_data);
	values[11] = BoolGetDatum(m.header_sound);
	values[12] = text_or_null(m.header_problem);
	values[13] = text_or_null(m.area);
	values[14] = text_or_null(m.shared_refused);
	values[15] = Int64GetDatum(m.opened_device);
	values[16] = Int64GetDatum(m.opened_inode);
	values[17] = Int64GetDatum(m.opened_size);
	values[18] = TimestampTzGetDatum(time_t_to_timestamptz((pg_time_t) (m.opened_modified_ns / 1000000000))
									 + (m.opened_modified_ns % 1000000000) / 1000);
	for (int i = 12; i <= 14; i++)
		nulls[i] = values[i] == (Datum) 0;
	desc = result_desc(fcinfo);
	PG_RETURN_DATUM(HeapTupleGetDatum(heap_form_tuple(desc, values, nulls)));
}
