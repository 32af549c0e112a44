// placeholder, replaced by the host library
