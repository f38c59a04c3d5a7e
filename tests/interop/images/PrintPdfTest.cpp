// Printing pictures to PDF, measured on the page rendered by pdftoppm.
