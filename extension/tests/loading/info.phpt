--TEST--
The information table: its header and two rows, nothing else
--EXTENSIONS--
vorlaxen
--FILE--
<?php
ob_start();
(new ReflectionExtension('vorlaxen'))->info();
echo trim(ob_get_clean()), "\n";
?>
--EXPECT--
vorlaxen

vorlaxen support => enabled
extension version => 3.0.1
library version => 3.2.0
