# Writes a text file as one C++ raw string literal, for an #include in the place of an
# expression: cmake -DIN=<file> -DOUT=<file> -DDELIMITER=<word> -P EmbedText.cmake.
# Fails when the text holds the literal's end, which would cut it short.
file(READ ${IN} text)
if(text MATCHES "\\)${DELIMITER}\"")
  message(FATAL_ERROR "${IN} holds )${DELIMITER}\" and cannot be embedded")
endif()
file(WRITE ${OUT}.tmp "R\"${DELIMITER}(${text})${DELIMITER}\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
