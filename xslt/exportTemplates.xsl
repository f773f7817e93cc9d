<?xml version="1.0" encoding="UTF-8"?>
<!-- Templates shared by the export sheets, which read the program's own log: every value there
     carries its unit after a blank ("12.5 m", "200.0 bar", "45:30 min", "32.0%"). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- The number of a value: the text before the first blank, without a trailing "%". -->
  <xsl:template name="number">
    <xsl:param name="value"/>
    <xsl:variable name="text" select="normalize-space($value)"/>
    <xsl:variable name="first">
      <xsl:choose>
        <xsl:when test="contains($text, ' ')">
          <xsl:value-of select="substring-before($text, ' ')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$text"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:value-of select="translate($first, '%', '')"/>
  </xsl:template>

  <!-- A text as the inside of a quoted CSV cell: a double quote is doubled, and tabs and line
       breaks become blanks so that a record stays on one line. -->
  <xsl:template name="csvText">
    <xsl:param name="text"/>
    <xsl:variable name="flat" select="translate($text, '&#9;&#10;&#13;', '   ')"/>
    <xsl:call-template name="doubleQuotes">
      <xsl:with-param name="text" select="$flat"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="doubleQuotes">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '&quot;')">
        <xsl:value-of select="concat(substring-before($text, '&quot;'), '&quot;&quot;')"/>
        <xsl:call-template name="doubleQuotes">
          <xsl:with-param name="text" select="substring-after($text, '&quot;')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The whole percent of oxygen of a cylinder or gas change ("32.5%" gives 32); 21 for air,
       which the log writes without an oxygen value. -->
  <xsl:template name="o2percent">
    <xsl:param name="o2"/>
    <xsl:variable name="n">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$o2"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="string(number($n)) = 'NaN' or number($n) = 0">21</xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="floor(number($n))"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The whole percent of helium; 0 when there is none. -->
  <xsl:template name="hepercent">
    <xsl:param name="he"/>
    <xsl:variable name="n">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$he"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="string(number($n)) = 'NaN'">0</xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="floor(number($n))"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>
