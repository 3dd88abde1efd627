<?php
// A lookup without an open database: the module's warning must reach the log.
vorlaxen_close();
var_export(vorlaxen_get_city('192.0.2.1'));
