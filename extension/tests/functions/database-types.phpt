--TEST--
Fields a database type does not store read "NOT SUPPORTED"; IPv6 on a file without IPv6 rows; each array is the caller's own
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

foreach (['type1.bin', 'type3.bin'] as $file) {
    vorlaxen_open(fixture($file));
    echo "$file: ", implode(' | ', vorlaxen_get_all('1.2.3.4')), "\n";
    echo "$file: region ", vorlaxen_get_region('1.2.4.1'), ", isp ", vorlaxen_get_isp('2001:db8::1'), "\n";
}

vorlaxen_open(fixture('ipv4-only.bin'));
echo vorlaxen_get_country_short('1.2.3.4'), "\n";
echo vorlaxen_get_country_short('2001:db8::1'), "\n";
var_dump(vorlaxen_get_all('2001:db8::1') === same_text('IPV6 ADDRESS MISSING IN IPV4 BIN'));
// An IPv4 address written as IPv6 is looked up in the IPv4 table.
echo vorlaxen_get_city('::ffff:1.2.3.4'), "\n";

// Changing one answer's array leaves the next answer as it was, and its
// entries are found by key.
vorlaxen_open(fixture('type1.bin'));
$first = vorlaxen_get_all('1.2.3.4');
$first['isp'] = 'changed';
$first['extra'] = 1;
unset($first['city']);
$next = vorlaxen_get_all('1.2.3.4');
echo implode(' | ', array_keys($next)), "\n";
echo $next['country_long'], ', ', $next['isp'], ', ', $next['threat'], ', ', count($next), "\n";
?>
--EXPECT--
type1.bin: AU | Australia | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED
type1.bin: region NOT SUPPORTED, isp NOT SUPPORTED
type3.bin: AU | Australia | Queensland | Brisbane | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED | NOT SUPPORTED
type3.bin: region Tokyo, isp NOT SUPPORTED
AU
IPV6 ADDRESS MISSING IN IPV4 BIN
bool(true)
Brisbane
country_short | country_long | region | city | isp | domain | usage_type | asn | as | last_seen | threat
Australia, NOT SUPPORTED, NOT SUPPORTED, 11
