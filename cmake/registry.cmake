# Turns src/pricing/registry.tsv into a C++ source of constant rows and adds it to
# korvo_pricing. The same file serves twice: included from the root CMakeLists it sets up
# the build step; run with `cmake -P` (by that step) it does the conversion, so the build
# needs nothing beyond CMake itself.
#
# TSV layout: a header line starting with "#", then one row per model:
#   name <TAB> input_per_mtok <TAB> output_per_mtok <TAB> max_input_tokens (may be empty)
# A malformed row stops the build instead of silently dropping a price.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # empty list elements (a missing window) are kept
  if(NOT DEFINED REGISTRY_TSV OR NOT DEFINED REGISTRY_OUT)
    message(FATAL_ERROR "registry.cmake: REGISTRY_TSV and REGISTRY_OUT must be set")
  endif()

  file(STRINGS "${REGISTRY_TSV}" lines ENCODING UTF-8)
  set(number_re "^[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$")
  set(rows "")
  set(count 0)
  set(prev_name "")
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    # A row holds no ";" (checked below), so turning tabs into list separators is safe.
    if(line MATCHES "[;\"\\\\]")
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: unexpected character in row")
    endif()
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields nfields)
    if(NOT nfields EQUAL 4)
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: expected 4 tab-separated fields")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 input)
    list(GET fields 2 output)
    list(GET fields 3 window)
    if(name STREQUAL "")
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: empty model name")
    endif()
    if(NOT input MATCHES "${number_re}" OR NOT output MATCHES "${number_re}")
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: price is not a non-negative number")
    endif()
    if(window STREQUAL "")
      set(window 0)
    elseif(NOT window MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: max_input_tokens is not a positive integer")
    endif()
    # Lookups rely on unique names; byte order keeps the generated file stable.
    if(NOT prev_name STREQUAL "" AND NOT prev_name STRLESS name)
      message(FATAL_ERROR "${REGISTRY_TSV}:${line_no}: names not sorted or not unique at ${name}")
    endif()
    set(prev_name "${name}")
    string(APPEND rows "    {\"${name}\", ${input}, ${output}, ${window}u},\n")
    math(EXPR count "${count} + 1")
  endforeach()

  set(content "// Generated from registry.tsv by cmake/registry.cmake. Do not edit.
#include \"pricing/registry.hpp\"

namespace korvo {
namespace {
constexpr RegistryRow kRows[${count}] = {
${rows}};
}  // namespace

std::span<const RegistryRow> registry_rows() { return kRows; }

}  // namespace korvo
")
  # Rewrite only on change so an unrelated reconfigure does not rebuild the library.
  file(WRITE "${REGISTRY_OUT}.tmp" "${content}")
  file(COPY_FILE "${REGISTRY_OUT}.tmp" "${REGISTRY_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${REGISTRY_OUT}.tmp")
  return()
endif()

if(TARGET korvo_pricing)
  get_target_property(_korvo_pricing_type korvo_pricing TYPE)
  if(NOT _korvo_pricing_type STREQUAL "INTERFACE_LIBRARY")
    set(_registry_tsv ${CMAKE_SOURCE_DIR}/src/pricing/registry.tsv)
    set(_registry_cpp ${CMAKE_BINARY_DIR}/generated/pricing/registry_rows.cpp)
    add_custom_command(
      OUTPUT ${_registry_cpp}
      COMMAND ${CMAKE_COMMAND} -DREGISTRY_TSV=${_registry_tsv} -DREGISTRY_OUT=${_registry_cpp}
              -P ${CMAKE_CURRENT_LIST_FILE}
      DEPENDS ${_registry_tsv} ${CMAKE_CURRENT_LIST_FILE}
      COMMENT "Generating model price rows from registry.tsv"
      VERBATIM)
    target_sources(korvo_pricing PRIVATE ${_registry_cpp})
  endif()
endif()
