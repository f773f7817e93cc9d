<?xml version="1.0" encoding="UTF-8"?>
<!-- Test sheet: asks document() for the file named by its parameter and writes what it got. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="label" select="''"/>
  <xsl:output method="xml" encoding="UTF-8"/>
  <xsl:template match="/">
    <out>
      <xsl:value-of select="document($label)"/>
    </out>
  </xsl:template>
</xsl:stylesheet>
