<?xml version="1.0" encoding="UTF-8"?>
<!-- The samples of every dive as CSV: one line per sample of each dive's first dive computer.
     The parameter units 1 asks for feet, Fahrenheit and psi, anything else for metric. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:include href="exportTemplates.xsl"/>
  <xsl:param name="units"/>
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:variable name="imperial" select="string($units) = '1'"/>

  <xsl:template match="/">
    <xsl:text>"dive number","date","time","sample time",</xsl:text>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:text>"sample depth (ft)","sample temperature (F)","sample pressure (psi)"</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:text>"sample depth (m)","sample temperature (C)","sample pressure (bar)"</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text>&#10;</xsl:text>
    <xsl:for-each select="/divelog/dives/dive | /divelog/dives/trip/dive">
      <xsl:variable name="dive" select="."/>
      <xsl:for-each select="divecomputer[1]/sample | sample">
        <xsl:value-of select="concat('&quot;', $dive/@number, '&quot;,&quot;', $dive/@date, '&quot;,&quot;', $dive/@time, '&quot;,&quot;')"/>
        <xsl:call-template name="number">
          <xsl:with-param name="value" select="@time"/>
        </xsl:call-template>
        <xsl:text>","</xsl:text>
        <xsl:variable name="depth">
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="@depth"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:choose>
          <xsl:when test="$imperial">
            <xsl:value-of select="round($depth div 0.3048 * 1000) div 1000"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="round($depth * 1000) div 1000"/>
          </xsl:otherwise>
        </xsl:choose>
        <xsl:text>",</xsl:text>
        <xsl:if test="@temp">
          <xsl:variable name="temp">
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="@temp"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:text>"</xsl:text>
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($temp * 1.8 + 32, '#.#')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$temp"/>
            </xsl:otherwise>
          </xsl:choose>
          <xsl:text>"</xsl:text>
        </xsl:if>
        <xsl:text>,</xsl:text>
        <xsl:if test="@pressure">
          <xsl:variable name="pressure">
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="@pressure"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:text>"</xsl:text>
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($pressure * 14.5037738007, '#')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$pressure"/>
            </xsl:otherwise>
          </xsl:choose>
          <xsl:text>"</xsl:text>
        </xsl:if>
        <xsl:text>&#10;</xsl:text>
      </xsl:for-each>
    </xsl:for-each>
  </xsl:template>

</xsl:stylesheet>
