dnl Build of the vorlaxen module from the top of the package, as PHP builds an
dnl extension in a folder of its own (ext/vorlaxen of an engine's source tree,
dnl docker-php-ext-install, an unpacked PECL archive): phpize && ./configure &&
dnl make. What is built, and how, is extension/config.m4.
m4_include([extension/config.m4])
