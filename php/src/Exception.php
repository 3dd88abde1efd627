<?php

namespace Vorlaxen;

// Loaded by the autoloader only when no class of this name exists, so the
// vorlaxen module's own class, when the module is loaded, is never replaced.

/** What goes wrong with an open database or with its lookup mode. */
class Exception extends \RuntimeException
{
}
