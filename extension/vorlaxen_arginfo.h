/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 207df6f3ee3940d6b894b7f9ce00ab74d7cd0bdb */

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

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_is_proxy, 0, 1, MAY_BE_LONG|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, ip_address, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_vorlaxen_get_database_info, 0, 0, MAY_BE_ARRAY|MAY_BE_FALSE)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_last_error, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_vorlaxen_close, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

#define arginfo_vorlaxen_delete_shm arginfo_vorlaxen_close


ZEND_FUNCTION(vorlaxen_open);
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
ZEND_FUNCTION(vorlaxen_is_proxy);
ZEND_FUNCTION(vorlaxen_get_database_info);
ZEND_FUNCTION(vorlaxen_last_error);
ZEND_FUNCTION(vorlaxen_close);
ZEND_FUNCTION(vorlaxen_delete_shm);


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
	ZEND_FE(vorlaxen_is_proxy, arginfo_vorlaxen_is_proxy)
	ZEND_FE(vorlaxen_get_database_info, arginfo_vorlaxen_get_database_info)
	ZEND_FE(vorlaxen_last_error, arginfo_vorlaxen_last_error)
	ZEND_FE(vorlaxen_close, arginfo_vorlaxen_close)
	ZEND_FE(vorlaxen_delete_shm, arginfo_vorlaxen_delete_shm)
	ZEND_FE_END
};
