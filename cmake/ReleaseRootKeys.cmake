# HALVORINE_RELEASE_ROOT_KEYS: a file of minisign public keys that sign the release storage's
# keys.json. With it, every release document must be signed; empty, nothing is checked (the
# unsigned bucket). The default is the test root key kept beside this file (its secret key too),
# for mirrors made for tests and the demo only: a publisher builds with their own.
set(HALVORINE_RELEASE_ROOT_KEYS "${CMAKE_CURRENT_LIST_DIR}/keys/test_release_root.pub" CACHE FILEPATH
    "Root keys of signed release documents (minisign public keys; empty: signatures neither required nor checked)")
set(HALVORINE_RELEASE_ROOT_KEYS_TEXT "")
if(HALVORINE_RELEASE_ROOT_KEYS)
  if(NOT EXISTS "${HALVORINE_RELEASE_ROOT_KEYS}")
    message(FATAL_ERROR "HALVORINE_RELEASE_ROOT_KEYS: no file ${HALVORINE_RELEASE_ROOT_KEYS}")
  endif()
  file(READ "${HALVORINE_RELEASE_ROOT_KEYS}" HALVORINE_RELEASE_ROOT_KEYS_TEXT LIMIT 65536)
  if(HALVORINE_RELEASE_ROOT_KEYS_TEXT MATCHES "\\)halvorinekeys")
    message(FATAL_ERROR "HALVORINE_RELEASE_ROOT_KEYS: not a file of minisign public keys")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HALVORINE_RELEASE_ROOT_KEYS}")
endif()
