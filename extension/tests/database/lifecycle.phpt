--TEST--
Vorlaxen\Database: metadata, several objects beside the functions' database, close, no clone and no serialization
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

use Vorlaxen\Database;

function outcome(callable $call): string {
    try {
        return json_encode($call());
    } catch (Throwable $e) {
        return get_class($e) . ': ' . $e->getMessage();
    }
}

echo "-- the exceptions\n";
foreach (['Vorlaxen\Exception', 'Vorlaxen\InvalidDatabaseException'] as $class) {
    $r = new ReflectionClass($class);
    echo $class, ' extends ', $r->getParentClass()->getName(), $r->isFinal() ? ', final' : '', "\n";
}

echo "-- metadata is vorlaxen_get_database_info's array for the same file and mode\n";
vorlaxen_open(fixture('type3.bin'));
vorlaxen_open_mem(VORLAXEN_CACHE_MEMORY);
$type3 = new Database(fixture('type3.bin'), Database::CACHE_MEMORY);
var_dump($type3->metadata() === vorlaxen_get_database_info());

echo "-- objects in different modes and files at once, apart from the functions' database\n";
$objects = [new Database(fixture('main.bin')), new Database(fixture('other.bin'), Database::CACHE_MEMORY),
            new Database(fixture('type1.bin'), Database::FILE_IO), $type3];
vorlaxen_open(fixture('other.bin'));
foreach ($objects as $db) {
    echo basename($db->metadata()['path']), ' mode ', $db->metadata()['mode'], ': ', $db->lookup('1.2.3.4')['country_long'], "\n";
}
echo 'functions: ', vorlaxen_get_country_long('1.2.3.4'), "\n";
vorlaxen_close();
unset($objects[1]);
echo basename($objects[0]->metadata()['path']), ': ', $objects[0]->lookup('1.2.4.1')['city'], "\n";

echo "-- after close() every method throws\n";
$db = $objects[0];
$db->close();
foreach (['lookup' => ['1.2.3.4'], 'isProxy' => ['1.2.3.4'], 'metadata' => [], 'close' => []] as $method => $args) {
    echo "$method: ", outcome(fn() => $db->$method(...$args)), "\n";
}
echo "__construct again: ", outcome(fn() => $objects[2]->__construct(fixture('main.bin'))), "\n";

echo "-- no copies\n";
echo 'clone: ', outcome(fn() => clone $type3), "\n";
echo 'serialize: ', outcome(fn() => serialize($type3)), "\n";
echo 'unserialize: ', outcome(fn() => unserialize('O:17:"Vorlaxen\Database":0:{}')), "\n";
echo 'without constructor: ', outcome(fn() => (new ReflectionClass(Database::class))->newInstanceWithoutConstructor()), "\n";
?>
--EXPECT--
-- the exceptions
Vorlaxen\Exception extends RuntimeException
Vorlaxen\InvalidDatabaseException extends Vorlaxen\Exception, final
-- metadata is vorlaxen_get_database_info's array for the same file and mode
bool(true)
-- objects in different modes and files at once, apart from the functions' database
main.bin mode 0: Australia
other.bin mode 1: Nhfgenyvn
type1.bin mode 0: Australia
type3.bin mode 1: Australia
functions: Nhfgenyvn
main.bin: Shibuya
-- after close() every method throws
lookup: Vorlaxen\Exception: the database is closed
isProxy: Vorlaxen\Exception: the database is closed
metadata: Vorlaxen\Exception: the database is closed
close: Vorlaxen\Exception: the database is closed
__construct again: Vorlaxen\Exception: the database is open already
-- no copies
clone: Error: Trying to clone an uncloneable object of class Vorlaxen\Database
serialize: Exception: Serialization of 'Vorlaxen\Database' is not allowed
unserialize: Exception: Unserialization of 'Vorlaxen\Database' is not allowed
without constructor: ReflectionException: Class Vorlaxen\Database is an internal class marked as final that cannot be instantiated without invoking its constructor
