--TEST--
The engine sees the module: name, version, constants, functions and their parameters
--EXTENSIONS--
vorlaxen
--FILE--
<?php
var_dump(extension_loaded('vorlaxen'), phpversion('vorlaxen'));

foreach (['VORLAXEN_FILE_IO', 'VORLAXEN_CACHE_MEMORY', 'VORLAXEN_SHARED_MEMORY', 'VORLAXEN_RECORD'] as $name) {
    echo $name, ' = ', var_export(constant($name), true), ', lower case defined: ',
        var_export(defined(strtolower($name)), true), "\n";
}
$extension = new ReflectionExtension('vorlaxen');
var_dump(array_keys($extension->getConstants()));

foreach ($extension->getFunctions() as $function) {
    $parameters = array_map(fn($p) => '$' . $p->getName() . ($p->hasType() ? ' typed' : ''), $function->getParameters());
    printf("%s(%s) requires %d%s\n", $function->getName(), implode(', ', $parameters),
        $function->getNumberOfRequiredParameters(), $function->hasReturnType() ? ', typed result' : '');
}
?>
--EXPECT--
bool(true)
string(5) "3.0.1"
VORLAXEN_FILE_IO = 0, lower case defined: false
VORLAXEN_CACHE_MEMORY = 1, lower case defined: false
VORLAXEN_SHARED_MEMORY = 2, lower case defined: false
VORLAXEN_RECORD = 0, lower case defined: false
array(4) {
  [0]=>
  string(16) "VORLAXEN_FILE_IO"
  [1]=>
  string(21) "VORLAXEN_CACHE_MEMORY"
  [2]=>
  string(22) "VORLAXEN_SHARED_MEMORY"
  [3]=>
  string(15) "VORLAXEN_RECORD"
}
vorlaxen_open($file_path) requires 1
vorlaxen_open_mem($method) requires 1
vorlaxen_get_country_short($ip_address) requires 1
vorlaxen_get_country_long($ip_address) requires 1
vorlaxen_get_region($ip_address) requires 1
vorlaxen_get_city($ip_address) requires 1
vorlaxen_get_isp($ip_address) requires 1
vorlaxen_get_domain($ip_address) requires 1
vorlaxen_get_usage_type($ip_address) requires 1
vorlaxen_get_asn($ip_address) requires 1
vorlaxen_get_as($ip_address) requires 1
vorlaxen_get_last_seen($ip_address) requires 1
vorlaxen_get_threat($ip_address) requires 1
vorlaxen_get_all($ip_address) requires 1
vorlaxen_close() requires 0
vorlaxen_delete_shm() requires 0
