--TEST--
The engine sees the module: name, version, constants, functions and their typed parameters and results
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

// What reflection (and so a static analyser) reads from the declarations.
foreach ($extension->getFunctions() as $function) {
    $parameters = array_map(fn(ReflectionParameter $p) => $p->getType() . ' $' . $p->getName(), $function->getParameters());
    printf("%s(%s): %s requires %d\n", $function->getName(), implode(', ', $parameters),
        $function->getReturnType(), $function->getNumberOfRequiredParameters());
}
$city = new ReflectionFunction('vorlaxen_get_city');
var_dump($city->getReturnType()->allowsNull(), $city->getParameters()[0]->getType()->isBuiltin());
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
vorlaxen_open(string $file_path): bool requires 1
vorlaxen_open_mem(int $method): bool requires 1
vorlaxen_get_country_short(string $ip_address): string|false requires 1
vorlaxen_get_country_long(string $ip_address): string|false requires 1
vorlaxen_get_region(string $ip_address): string|false requires 1
vorlaxen_get_city(string $ip_address): string|false requires 1
vorlaxen_get_isp(string $ip_address): string|false requires 1
vorlaxen_get_proxy_type(string $ip_address): string|false requires 1
vorlaxen_get_domain(string $ip_address): string|false requires 1
vorlaxen_get_usage_type(string $ip_address): string|false requires 1
vorlaxen_get_asn(string $ip_address): string|false requires 1
vorlaxen_get_as(string $ip_address): string|false requires 1
vorlaxen_get_last_seen(string $ip_address): string|false requires 1
vorlaxen_get_threat(string $ip_address): string|false requires 1
vorlaxen_get_all(string $ip_address): array|false requires 1
vorlaxen_get_all_many(array $ip_addresses): array|false requires 1
vorlaxen_get_many(array $ip_addresses, string $field): array|false requires 2
vorlaxen_is_proxy(string $ip_address): int|false requires 1
vorlaxen_get_network(string $ip_address): array|false requires 1
vorlaxen_get_database_info(): array|false requires 0
vorlaxen_last_error(): ?string requires 0
vorlaxen_close(): void requires 0
vorlaxen_delete_shm(): void requires 0
bool(false)
bool(true)
