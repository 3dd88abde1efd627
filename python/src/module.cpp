// The extension module vorlaxen._native: the native Database, its range
// iterator, the exception classes and the library's names for the fields.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "addresses.h"
#include "database.h"

namespace py = pybind11;
namespace v = vorlaxen;
namespace vp = vorlaxen::python;

namespace {

// A lookup is called millions of times: the Python class binds these plain
// functions of one argument, whose self is a capsule of the native object
// (holding a reference to it), instead of the general method dispatch.
constexpr const char* CAPSULE_NAME = "vorlaxen.database";

template <typename Call>
PyObject* guarded(PyObject* capsule, Call call) {
  auto* database = static_cast<vp::database*>(PyCapsule_GetPointer(capsule, CAPSULE_NAME));
  if (database == nullptr) return nullptr;
  try {
    return call(*database);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

PyObject* quick_lookup(PyObject* capsule, PyObject* address) {
  return guarded(capsule, [address](vp::database& d) { return d.lookup(address).release().ptr(); });
}

PyObject* quick_is_proxy(PyObject* capsule, PyObject* address) {
  return guarded(capsule, [address](vp::database& d) { return PyLong_FromLong(d.is_proxy(address)); });
}

PyMethodDef quick_methods[] = {
    {"lookup", quick_lookup, METH_O, "The fields of an address as a dict, or None."},
    {"is_proxy", quick_is_proxy, METH_O, "The proxy status of an address."},
};

void release_owner(PyObject* capsule) { Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule))); }

// The quick lookup and is_proxy of a native object.
py::tuple quick_calls(py::object self) {
  auto* database = self.cast<vp::database*>();
  PyObject* capsule = PyCapsule_New(database, CAPSULE_NAME, release_owner);
  if (capsule == nullptr) throw py::error_already_set();
  py::object owner = py::reinterpret_steal<py::object>(capsule);
  PyCapsule_SetContext(capsule, self.inc_ref().ptr());
  py::list calls;
  for (PyMethodDef& def : quick_methods) {
    PyObject* f = PyCFunction_New(&def, capsule);
    if (f == nullptr) throw py::error_already_set();
    calls.append(py::reinterpret_steal<py::object>(f));
  }
  return py::tuple(calls);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The native part of vorlaxen: lookups in a proxy-intelligence database file.";
  vp::set_up_addresses();

  // Error extends RuntimeError; a file that cannot be used is an
  // InvalidDatabaseError.
  vp::error_type = PyErr_NewException("vorlaxen.Error", PyExc_RuntimeError, nullptr);
  vp::invalid_database_type = PyErr_NewException("vorlaxen.InvalidDatabaseError", vp::error_type, nullptr);
  m.add_object("Error", py::handle(vp::error_type));
  m.add_object("InvalidDatabaseError", py::handle(vp::invalid_database_type));

  py::list fields;
  for (int f = 0; f < v::format::TEXT_FIELDS; ++f) {
    if (f == v::format::PROXY_TYPE) fields.append(v::format::PROXY_STATUS_NAME);
    fields.append(v::format::FIELD_NAMES[f]);
  }
  // The record's fields in record order (is_proxy sixth), whose position
  // in this list is the field's bit in a mask.
  m.attr("RECORD_FIELDS") = py::tuple(fields);
  py::list columns;
  for (int type = 0; type <= v::format::MAX_DATABASE_TYPE; ++type) {
    py::list stored;
    for (int f = 0; f < v::format::TEXT_FIELDS; ++f) {
      if (v::format::column_of(type, f) != 0) stored.append(v::format::FIELD_NAMES[f]);
    }
    columns.append(py::tuple(stored));
  }
  // The text fields each database type stores, by type.
  m.attr("STORED_FIELDS") = py::tuple(columns);
  m.attr("API_VERSION") = v::db_api_version();

  py::class_<vp::range_iterator, std::shared_ptr<vp::range_iterator>>(m, "RangeIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &vp::range_iterator::next);

  py::class_<vp::database>(m, "NativeDatabase")
      .def(py::init<const std::string&, int32_t, double>(), py::arg("path"), py::arg("mode"), py::arg("follow"))
      .def("lookup", &vp::database::lookup, py::arg("address"))
      .def("is_proxy", &vp::database::is_proxy, py::arg("address"))
      .def("network", &vp::database::network, py::arg("address"))
      .def("metadata", &vp::database::metadata)
      .def("refresh", &vp::database::refresh)
      .def("close", &vp::database::close)
      .def_property_readonly("closed", &vp::database::closed)
      .def("ranges", &vp::database::ranges, py::arg("family"))
      .def("quick_calls", &quick_calls)
      .def("many", &vp::database::many, py::arg("addresses"), py::arg("fields"), py::arg("categorical"),
           py::arg("numpy"));
}
