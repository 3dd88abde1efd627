
# The phpt suite opens fixture databases. Before `make test` runs it, a
# program built from the project's database writer (../tools/writer) writes
# them into phpt-fixtures/ in the build folder, and the suite finds them through
# VORLAXEN_FIXTURES, unless that already names a fixture folder.
vorlaxen_fixture_tool = $(top_builddir)/phpt-fixtures/make_fixtures
vorlaxen_fixture_dir = $(top_builddir)/phpt-fixtures/files
# The writer's POSIX sources: output_file_win32.cpp is its Windows side.
vorlaxen_fixture_sources = $(srcdir)/tests/fixtures/make_fixtures.cpp $(srcdir)/../tools/writer/writer.cpp \
	$(srcdir)/../tools/writer/output_file.cpp

$(vorlaxen_fixture_tool): $(vorlaxen_fixture_sources) $(wildcard $(srcdir)/../tools/writer/*.h $(srcdir)/../lookup/include/*.h)
	@mkdir -p $(top_builddir)/phpt-fixtures
	$(CXX) -std=c++17 -O2 -I$(srcdir)/../tools/writer -I$(srcdir)/../lookup/include -o $@ $(vorlaxen_fixture_sources)

$(vorlaxen_fixture_dir)/main.bin: $(vorlaxen_fixture_tool)
	rm -rf $(vorlaxen_fixture_dir)
	$(vorlaxen_fixture_tool) $(vorlaxen_fixture_dir)

ifeq ($(VORLAXEN_FIXTURES),)
test: $(vorlaxen_fixture_dir)/main.bin
export VORLAXEN_FIXTURES = $(vorlaxen_fixture_dir)
endif

clean: vorlaxen-clean-fixtures
vorlaxen-clean-fixtures:
	rm -rf $(top_builddir)/phpt-fixtures
.PHONY: vorlaxen-clean-fixtures
