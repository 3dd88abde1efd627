mod debian/build-module/extension/modules/vorlaxen.so
mod extension/vorlaxen.ini
