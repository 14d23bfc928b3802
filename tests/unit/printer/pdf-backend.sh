#!/bin/sh
# A CUPS backend for a cupsd without root, where CUPS-PDF cannot run: the
# job's PostScript (stdin or argv 6) as a PDF in the folder of the device
# URI pdf:FOLDER, named like CUPS-PDF's: title-job_N.pdf.
#   pdf JOB USER TITLE COPIES OPTIONS [FILE]
[ $# -ge 5 ] || { echo 'file pdf "Unknown" "PDF files"'; exit 0; }
umask 077
name=$(printf '%s' "$3" | tr -c 'A-Za-z0-9._-' '_')
# Ghostscript as CUPS-PDF calls it.
exec gs -q -dCompatibilityLevel=1.4 -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoRotatePages=/PageByPage \
  -dAutoFilterColorImages=false -dColorImageFilter=/FlateEncode -dPDFSETTINGS=/prepress -sOutputFile="${DEVICE_URI#pdf:}/$name-job_$1.pdf" "${6:--}"
