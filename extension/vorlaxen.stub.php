<?php

/** @generate-class-entries */

/**
 * @param string $file_path
 * @return bool
 */
function vorlaxen_open($file_path) {}

/**
 * @param int $method
 * @return bool
 */
function vorlaxen_open_mem($method) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_country_short($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_country_long($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_region($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_city($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_isp($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_domain($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_usage_type($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_asn($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_as($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_last_seen($ip_address) {}

/**
 * @param string $ip_address
 * @return string|false
 */
function vorlaxen_get_threat($ip_address) {}

/**
 * @param string $ip_address
 * @return array<string, string>|false
 */
function vorlaxen_get_all($ip_address) {}

/** @return void */
function vorlaxen_close() {}

/** @return void */
function vorlaxen_delete_shm() {}
