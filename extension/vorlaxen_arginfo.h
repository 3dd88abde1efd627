/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 28c592c2320f4eaa09ebd8491ea85de922e54a50 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_open, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, file_path, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_open_mem, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, method, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_country_short, 0, 1, MAY_BE_STRING|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_address, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_vorlaxen_get_country_long arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_region arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_city arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_isp arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_proxy_type arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_domain arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_usage_type arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_asn arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_as arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_last_seen arginfo_vorlaxen_get_country_short

#define arginfo_vorlaxen_get_threat arginfo_vorlaxen_get_country_short

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_all, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_address, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_all_many, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_addresses, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_many, 0, 2, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_addresses, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, field, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_is_proxy, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_address, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_vorlaxen_get_network arginfo_vorlaxen_get_all

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_database_info, 0, 0, MAY_BE_ARRAY|MAY_BE_FALSE)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_last_error, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_close, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

#define arginfo_vorlaxen_delete_shm arginfo_vorlaxen_close

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Vorlaxen_Database___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, path, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, mode, IS_LONG, 0, "Vorlaxen\\Database::FILE_IO")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, follow, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_Database_lookup, 0, 1, IS_ARRAY, 1)
	ZEND_ARG_TYPE_INFO(0, ipAddress, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_Database_lookupMany, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, ipAddresses, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, field, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_Database_isProxy, 0, 1, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, ipAddress, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_Database_metadata, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vorlaxen_Database_close arginfo_vorlaxen_close

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_Database_refresh, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vorlaxen_Database_network arginfo_class_Vorlaxen_Database_lookup

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Vorlaxen_Database_ranges, 0, 0, Vorlaxen\\RangeIterator, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, family, IS_LONG, 0, "4")
ZEND_END_ARG_INFO()

#define arginfo_class_Vorlaxen_RangeIterator_current arginfo_class_Vorlaxen_Database_metadata

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Vorlaxen_RangeIterator_key, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Vorlaxen_RangeIterator_next arginfo_vorlaxen_close

#define arginfo_class_Vorlaxen_RangeIterator_rewind arginfo_vorlaxen_close

#define arginfo_class_Vorlaxen_RangeIterator_valid arginfo_class_Vorlaxen_Database_refresh

ZEND_FUNCTION(vorlaxen_open);
/* Each ZEND_FUNCTION line only declares a handler under the engine's zif_ prefix,
   zif_vorlaxen_open_mem here, with the engine's call frame and return_value as its hidden
   parameters. vorlaxen.cpp includes this header outside its extern "C" block, so the handlers have
   C++ linkage at global scope and their definitions must match that, or the module does not link. */
ZEND_FUNCTION(vorlaxen_open_mem);
ZEND_FUNCTION(vorlaxen_get_country_short);
ZEND_FUNCTION(vorlaxen_get_country_long);
ZEND_FUNCTION(vorlaxen_get_region);
ZEND_FUNCTION(vorlaxen_get_city);
ZEND_FUNCTION(vorlaxen_get_isp);
ZEND_FUNCTION(vorlaxen_get_proxy_type);
ZEND_FUNCTION(vorlaxen_get_domain);
ZEND_FUNCTION(vorlaxen_get_usage_type);
ZEND_FUNCTION(vorlaxen_get_asn);
ZEND_FUNCTION(vorlaxen_get_as);
ZEND_FUNCTION(vorlaxen_get_last_seen);
ZEND_FUNCTION(vorlaxen_get_threat);
ZEND_FUNCTION(vorlaxen_get_all);
/* Takes an array and needs one argument, whereas vorlaxen_get_many below also requires a field
   name; both are declared to return an array or false. */
ZEND_FUNCTION(vorlaxen_get_all_many);
ZEND_FUNCTION(vorlaxen_get_many);
ZEND_FUNCTION(vorlaxen_is_proxy);
ZEND_FUNCTION(vorlaxen_get_network);
ZEND_FUNCTION(vorlaxen_get_database_info);
ZEND_FUNCTION(vorlaxen_last_error);
ZEND_FUNCTION(vorlaxen_close);
ZEND_FUNCTION(vorlaxen_delete_shm);
/* ZEND_METHOD joins class and method into one symbol, zim_Vorlaxen_Database___construct here. The
   underscore in Vorlaxen_Database stands in for the namespace separator, which a C++ identifier
   cannot hold. */
ZEND_METHOD(Vorlaxen_Database, __construct);
ZEND_METHOD(Vorlaxen_Database, lookup);
ZEND_METHOD(Vorlaxen_Database, lookupMany);
ZEND_METHOD(Vorlaxen_Database, isProxy);
ZEND_METHOD(Vorlaxen_Database, metadata);
ZEND_METHOD(Vorlaxen_Database, close);
ZEND_METHOD(Vorlaxen_Database, refresh);
ZEND_METHOD(Vorlaxen_Database, network);
/* Its argument info names Vorlaxen\RangeIterator as text, not as a class entry, so Database can be
   registered before that class exists, as module start-up does. */
ZEND_METHOD(Vorlaxen_Database, ranges);
ZEND_METHOD(Vorlaxen_RangeIterator, current);
ZEND_METHOD(Vorlaxen_RangeIterator, key);
ZEND_METHOD(Vorlaxen_RangeIterator, next);
ZEND_METHOD(Vorlaxen_RangeIterator, rewind);
ZEND_METHOD(Vorlaxen_RangeIterator, valid);

/* Pairs each script-visible function name with its handler and argument info; the module entry
   hands the table to the engine. The engine reads entries until one has a null name, so
   ZEND_FE_END must stay last. A new function needs its argument info, its declaration and its row
   here, all of which come from the stub. */
static const zend_function_entry ext_functions[] = {
	ZEND_FE(vorlaxen_open, arginfo_vorlaxen_open)
	ZEND_FE(vorlaxen_open_mem, arginfo_vorlaxen_open_mem)
	ZEND_FE(vorlaxen_get_country_short, arginfo_vorlaxen_get_country_short)
	ZEND_FE(vorlaxen_get_country_long, arginfo_vorlaxen_get_country_long)
	ZEND_FE(vorlaxen_get_region, arginfo_vorlaxen_get_region)
	ZEND_FE(vorlaxen_get_city, arginfo_vorlaxen_get_city)
	ZEND_FE(vorlaxen_get_isp, arginfo_vorlaxen_get_isp)
	ZEND_FE(vorlaxen_get_proxy_type, arginfo_vorlaxen_get_proxy_type)
	ZEND_FE(vorlaxen_get_domain, arginfo_vorlaxen_get_domain)
	ZEND_FE(vorlaxen_get_usage_type, arginfo_vorlaxen_get_usage_type)
	ZEND_FE(vorlaxen_get_asn, arginfo_vorlaxen_get_asn)
	ZEND_FE(vorlaxen_get_as, arginfo_vorlaxen_get_as)
	ZEND_FE(vorlaxen_get_last_seen, arginfo_vorlaxen_get_last_seen)
	ZEND_FE(vorlaxen_get_threat, arginfo_vorlaxen_get_threat)
	ZEND_FE(vorlaxen_get_all, arginfo_vorlaxen_get_all)
	ZEND_FE(vorlaxen_get_all_many, arginfo_vorlaxen_get_all_many)
	ZEND_FE(vorlaxen_get_many, arginfo_vorlaxen_get_many)
	ZEND_FE(vorlaxen_is_proxy, arginfo_vorlaxen_is_proxy)
	ZEND_FE(vorlaxen_get_network, arginfo_vorlaxen_get_network)
	ZEND_FE(vorlaxen_get_database_info, arginfo_vorlaxen_get_database_info)
	ZEND_FE(vorlaxen_last_error, arginfo_vorlaxen_last_error)
	ZEND_FE(vorlaxen_close, arginfo_vorlaxen_close)
	ZEND_FE(vorlaxen_delete_shm, arginfo_vorlaxen_delete_shm)
	ZEND_FE_END
};

/* Methods of Vorlaxen\Database, copied into the class's function table at registration. None
   carries ZEND_ACC_STATIC, so each call needs an object. The first argument of ZEND_ME picks the
   handler symbol only; the class that owns the method is the one registered with this table. */
static const zend_function_entry class_Vorlaxen_Database_methods[] = {
	ZEND_ME(Vorlaxen_Database, __construct, arginfo_class_Vorlaxen_Database___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, lookup, arginfo_class_Vorlaxen_Database_lookup, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, lookupMany, arginfo_class_Vorlaxen_Database_lookupMany, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, isProxy, arginfo_class_Vorlaxen_Database_isProxy, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, metadata, arginfo_class_Vorlaxen_Database_metadata, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, close, arginfo_class_Vorlaxen_Database_close, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, refresh, arginfo_class_Vorlaxen_Database_refresh, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, network, arginfo_class_Vorlaxen_Database_network, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_Database, ranges, arginfo_class_Vorlaxen_Database_ranges, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* These are the five methods the engine's Iterator interface demands. If one were dropped, the
   class would be left with the interface's abstract method in its place. */
static const zend_function_entry class_Vorlaxen_RangeIterator_methods[] = {
	ZEND_ME(Vorlaxen_RangeIterator, current, arginfo_class_Vorlaxen_RangeIterator_current, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_RangeIterator, key, arginfo_class_Vorlaxen_RangeIterator_key, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_RangeIterator, next, arginfo_class_Vorlaxen_RangeIterator_next, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_RangeIterator, rewind, arginfo_class_Vorlaxen_RangeIterator_rewind, ZEND_ACC_PUBLIC)
	ZEND_ME(Vorlaxen_RangeIterator, valid, arginfo_class_Vorlaxen_RangeIterator_valid, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Registers a class without a parent and gives it the three lookup modes as constants. Module
   start-up calls this once and passes the entry on to set_up_database_objects. Final bars
   subclasses, and the not-serializable flag makes serialize() throw instead of writing out an
   object whose state is a native handle. */
static zend_class_entry *register_class_Vorlaxen_Database(void)
{
	/* ce is only a template on the stack: registration copies it into memory that lasts as long as
	   the class, and class_entry points to that copy. Returning &ce instead would leave the caller
	   a dangling pointer. */
	zend_class_entry ce, *class_entry;

	/* Joins the two names with a backslash and takes the length by sizeof, so both must be string
	   literals. */
	INIT_NS_CLASS_ENTRY(ce, "Vorlaxen", "Database", class_Vorlaxen_Database_methods);
#if (PHP_VERSION_ID >= 80400)
	/* From PHP 8.4 on, the flags go in with the registration call itself. */
	class_entry = zend_register_internal_class_with_flags(&ce, NULL, ZEND_ACC_FINAL|ZEND_ACC_NOT_SERIALIZABLE);
#else
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Registration has already set flags of its own, such as the one marking the class as linked,
	   so these are added with OR; a plain assignment would wipe them. */
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NOT_SERIALIZABLE;
#endif

	/* The modes are literals here, while the global VORLAXEN_ constants take theirs from the
	   library's LOOKUP_ values, so a change on one side does not reach the other. The
	   constructor's default mode refers to this constant by name. */
	zval const_FILE_IO_value;
	ZVAL_LONG(&const_FILE_IO_value, 0);
	/* The class table outlives every request, so the name must be a persistent interned string,
	   which the final 1 asks for. sizeof counts the closing NUL, hence the minus one: 8 - 1 = 7
	   characters for FILE_IO. */
	zend_string *const_FILE_IO_name = zend_string_init_interned("FILE_IO", sizeof("FILE_IO") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_FILE_IO_name, &const_FILE_IO_value, ZEND_ACC_PUBLIC, NULL);
	/* Gives up this function's claim on the name once the constant table holds it; for an interned
	   string the release does nothing. */
	zend_string_release(const_FILE_IO_name);

	/* The zval may live on the stack because declaring the constant copies it, and a plain integer
	   owns no memory. */
	zval const_CACHE_MEMORY_value;
	ZVAL_LONG(&const_CACHE_MEMORY_value, 1);
	zend_string *const_CACHE_MEMORY_name = zend_string_init_interned("CACHE_MEMORY", sizeof("CACHE_MEMORY") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_CACHE_MEMORY_name, &const_CACHE_MEMORY_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_CACHE_MEMORY_name);

	zval const_SHARED_MEMORY_value;
	ZVAL_LONG(&const_SHARED_MEMORY_value, 2);
	zend_string *const_SHARED_MEMORY_name = zend_string_init_interned("SHARED_MEMORY", sizeof("SHARED_MEMORY") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_SHARED_MEMORY_name, &const_SHARED_MEMORY_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_SHARED_MEMORY_name);

	return class_entry;
}

/* Registers the class and ties it to the interface it is given, zend_ce_iterator at module
   start-up, which is what lets foreach walk its objects. That entry must already be registered by
   the engine. */
static zend_class_entry *register_class_Vorlaxen_RangeIterator(zend_class_entry *class_entry_Iterator)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vorlaxen", "RangeIterator", class_Vorlaxen_RangeIterator_methods);
#if (PHP_VERSION_ID >= 80400)
	class_entry = zend_register_internal_class_with_flags(&ce, NULL, ZEND_ACC_FINAL|ZEND_ACC_NOT_SERIALIZABLE);
#else
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NOT_SERIALIZABLE;
#endif
	/* The 1 is the number of interface entries that follow in the variable argument list and must
	   match it. This has to come after registration, because the engine then looks for the
	   iterator methods in the class's function table. */
	zend_class_implements(class_entry, 1, class_entry_Iterator);

	return class_entry;
}

/* Base of the module's own exceptions. The parent passed in is SPL's RuntimeException, so SPL must
   have started first; the module's dependency list ensures that. */
static zend_class_entry *register_class_Vorlaxen_Exception(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	/* A null method table adds nothing: constructor, getMessage() and the rest come from the
	   parent. */
	INIT_NS_CLASS_ENTRY(ce, "Vorlaxen", "Exception", NULL);
#if (PHP_VERSION_ID >= 80400)
	/* No flags: the class must not be final, since InvalidDatabaseException extends it. */
	class_entry = zend_register_internal_class_with_flags(&ce, class_entry_RuntimeException, 0);
#else
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);
#endif

	return class_entry;
}

/* Needs the entry returned by register_class_Vorlaxen_Exception, so that call has to come first. A
   script that catches Vorlaxen\Exception or RuntimeException catches this one too. */
static zend_class_entry *register_class_Vorlaxen_InvalidDatabaseException(zend_class_entry *class_entry_Vorlaxen_Exception)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Vorlaxen", "InvalidDatabaseException", NULL);
#if (PHP_VERSION_ID >= 80400)
	class_entry = zend_register_internal_class_with_flags(&ce, class_entry_Vorlaxen_Exception, ZEND_ACC_FINAL);
#else
	/* Inheritance happens during this call, so the parent must be complete by now; the flag added
	   afterwards affects only classes that would extend this one. */
	class_entry = zend_register_internal_class_ex(&ce, class_entry_Vorlaxen_Exception);
	class_entry->ce_flags |= ZEND_ACC_FINAL;
#endif

	return class_entry;
}
