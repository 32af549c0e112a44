// placeholder, replaced by the vask program sources
