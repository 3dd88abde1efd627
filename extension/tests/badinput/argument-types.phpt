--TEST--
Arguments that are not strings: a defined result or the engine's TypeError, never a crash
--EXTENSIONS--
vorlaxen
--FILE--
<?php
require __DIR__ . '/../fixtures.inc';

class Address
{
    public function __toString(): string
    {
        return '1.2.3.4';
    }
}

$stream = fopen('php://memory', 'r');
$arguments = [
    'array' => [],
    'array with address' => ['1.2.3.4'],
    'object' => new stdClass(),
    'Stringable' => new Address(),
    'closure' => fn() => '1.2.3.4',
    'null' => null,
    'int' => 16909060,
    'float' => 1.5,
    'true' => true,
    'false' => false,
    'stream' => $stream,
];

function outcome(callable $call): string
{
    $notices = [];
    set_error_handler(function (int $level, string $message) use (&$notices) {
        $notices[] = $level === E_DEPRECATED ? 'deprecated' : "level $level";
        return true;
    });
    try {
        $result = $call();
        $text = is_array($result) ? 'array ' . $result['country_short'] : var_export($result, true);
    } catch (TypeError $e) {
        $text = get_class($e);
    } finally {
        restore_error_handler();
    }
    return $text . ($notices ? ' (' . implode(', ', $notices) . ')' : '');
}

vorlaxen_open(fixture('main.bin'));
foreach (['vorlaxen_get_country_short', 'vorlaxen_get_threat', 'vorlaxen_get_all'] as $function) {
    echo "$function:\n";
    foreach ($arguments as $kind => $argument) {
        echo "  $kind: ", outcome(fn() => $function($argument)), "\n";
    }
}

echo "vorlaxen_open_mem:\n";
$modes = $arguments + ['numeric string' => '1', 'word' => 'cache', 'huge' => PHP_INT_MAX, 'negative' => -1];
foreach ($modes as $kind => $argument) {
    vorlaxen_open(fixture('main.bin'));
    echo "  $kind: ", outcome(fn() => vorlaxen_open_mem($argument)), "\n";
}
vorlaxen_close();
vorlaxen_delete_shm();

// A path that cannot be opened prints the library's message.
echo "vorlaxen_open:\n";
foreach ($arguments as $kind => $argument) {
    echo "  $kind: ";
    echo outcome(fn() => vorlaxen_open($argument)), "\n";
}
vorlaxen_close();
?>
--EXPECT--
vorlaxen_get_country_short:
  array: TypeError
  array with address: TypeError
  object: TypeError
  Stringable: 'AU'
  closure: TypeError
  null: 'INVALID IP ADDRESS' (deprecated)
  int: 'INVALID IP ADDRESS'
  float: 'INVALID IP ADDRESS'
  true: 'INVALID IP ADDRESS'
  false: 'INVALID IP ADDRESS'
  stream: TypeError
vorlaxen_get_threat:
  array: TypeError
  array with address: TypeError
  object: TypeError
  Stringable: 'SPAM'
  closure: TypeError
  null: 'INVALID IP ADDRESS' (deprecated)
  int: 'INVALID IP ADDRESS'
  float: 'INVALID IP ADDRESS'
  true: 'INVALID IP ADDRESS'
  false: 'INVALID IP ADDRESS'
  stream: TypeError
vorlaxen_get_all:
  array: TypeError
  array with address: TypeError
  object: TypeError
  Stringable: array AU
  closure: TypeError
  null: array INVALID IP ADDRESS (deprecated)
  int: array INVALID IP ADDRESS
  float: array INVALID IP ADDRESS
  true: array INVALID IP ADDRESS
  false: array INVALID IP ADDRESS
  stream: TypeError
vorlaxen_open_mem:
  array: TypeError
  array with address: TypeError
  object: TypeError
  Stringable: TypeError
  closure: TypeError
  null: true (deprecated)
  int: false
  float: true (deprecated)
  true: true
  false: true
  stream: TypeError
  numeric string: true
  word: TypeError
  huge: false
  negative: false
vorlaxen_open:
  array: TypeError
  array with address: TypeError
  object: TypeError
  Stringable: Vorlaxen library error in opening database 1.2.3.4.
false
  closure: TypeError
  null: Vorlaxen library error in opening database .
false (deprecated)
  int: Vorlaxen library error in opening database 16909060.
false
  float: Vorlaxen library error in opening database 1.5.
false
  true: Vorlaxen library error in opening database 1.
false
  false: Vorlaxen library error in opening database .
false
  stream: TypeError
