# Writes the SHA-256 of IMAGE to OUTPUT as sha256sum writes it ("<64 hex>  <name>"), so that
# `sha256sum -c` run in the image's folder checks it. Run as cmake -DIMAGE=... -DOUTPUT=... -P.
if(NOT IMAGE OR NOT OUTPUT)
  message(FATAL_ERROR "WriteSha256: IMAGE and OUTPUT are required")
endif()
file(SHA256 "${IMAGE}" sum)
get_filename_component(name "${IMAGE}" NAME)
file(WRITE "${OUTPUT}.part" "${sum}  ${name}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
