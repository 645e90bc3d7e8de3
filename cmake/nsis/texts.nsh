; The installer's own texts, beside those of the Modern UI's language files.

; Without the window, the Start-menu entry opens the readme of the command-line program.
LangString README_FILE ${LANG_ENGLISH} "README-en.txt"
LangString README_FILE ${LANG_JAPANESE} "README-ja.txt"
LangString README_DESCRIPTION ${LANG_ENGLISH} "How to use the command-line program kestrava-cli"
LangString README_DESCRIPTION ${LANG_JAPANESE} "コマンドライン版 kestrava-cli の使い方"
