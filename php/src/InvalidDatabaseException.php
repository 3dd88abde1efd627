<?php

namespace Vorlaxen;

/** A path that cannot be opened, or a file that cannot be a database. */
final class InvalidDatabaseException extends Exception
{
}
