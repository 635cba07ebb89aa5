# The person-segmentation models, fetched by scripts/deps/40-segmentation-models.sh into the
# dependency cache (same folder rule as that script), are installed into the resources as
# models/BackgroundRun3.tflite (256×256) and models/BackgroundB0.tflite (256×144, faster).
set(DOREDIZ_SEGMENTATION_VERSION 0.1.1675465747)
if(DEFINED ENV{DOREDIZ_DEPS_CACHE} AND NOT "$ENV{DOREDIZ_DEPS_CACHE}" STREQUAL "")
  set(_deps_cache "$ENV{DOREDIZ_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_deps_cache "$ENV{XDG_CACHE_HOME}/dorediz-deps")
else()
  set(_deps_cache "$ENV{HOME}/.cache/dorediz-deps")
endif()
set(DOREDIZ_SEGMENTATION_PACKAGE "${_deps_cache}/selfie_segmentation-${DOREDIZ_SEGMENTATION_VERSION}"
    CACHE PATH "Unpacked @mediapipe/selfie_segmentation package")
# LiteRT's web runtime (scripts/deps/43-segmentation-peer.sh), the peer SegmentationPeerBench
# runs the same models on.
set(DOREDIZ_LITERT_WEB_PACKAGE "${_deps_cache}/litertjs-2.5.3"
    CACHE PATH "Unpacked @litertjs/core and @litertjs/wasm-utils packages")

set(DOREDIZ_MODEL_DIR ${DOREDIZ_RESOURCE_DIR}/models)
file(MAKE_DIRECTORY ${DOREDIZ_MODEL_DIR})

function(dorediz_install_model source resource sha256)
  set(from "${DOREDIZ_SEGMENTATION_PACKAGE}/${source}")
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "Segmentation model ${from} is missing: run scripts/install-deps")
  endif()
  file(SHA256 "${from}" actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "Segmentation model ${from} has checksum ${actual}, expected ${sha256}")
  endif()
  configure_file("${from}" "${DOREDIZ_MODEL_DIR}/${resource}.tflite" COPYONLY)
endfunction()

dorediz_install_model(selfie_segmentation.tflite BackgroundRun3
  8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27)
dorediz_install_model(selfie_segmentation_landscape.tflite BackgroundB0
  4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894)
install(DIRECTORY ${DOREDIZ_MODEL_DIR} DESTINATION share/dorediz)
