<?xml version="1.0" encoding="UTF-8"?>
<!-- One TAB-separated line per dive with the values a diver enters by hand. The parameter units
     1 asks for feet, Fahrenheit, cubic feet, psi and pounds, anything else for metric. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:include href="exportTemplates.xsl"/>
  <xsl:param name="units"/>
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:variable name="imperial" select="string($units) = '1'"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:text>"dive number"&#9;"date"&#9;"time"&#9;"duration"&#9;"maxdepth (ft)"&#9;"avgdepth (ft)"&#9;"airtemp (F)"&#9;"watertemp (F)"&#9;"cylinder size (cuft)"&#9;"startpressure (psi)"&#9;"endpressure (psi)"&#9;"o2"&#9;"he"&#9;"location"&#9;"gps"&#9;"divemaster"&#9;"buddy"&#9;"suit"&#9;"rating"&#9;"visibility"&#9;"notes"&#9;"weight (lbs)"&#9;"tags"&#10;</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:text>"dive number"&#9;"date"&#9;"time"&#9;"duration"&#9;"maxdepth (m)"&#9;"avgdepth (m)"&#9;"airtemp (C)"&#9;"watertemp (C)"&#9;"cylinder size (l)"&#9;"startpressure (bar)"&#9;"endpressure (bar)"&#9;"o2"&#9;"he"&#9;"location"&#9;"gps"&#9;"divemaster"&#9;"buddy"&#9;"suit"&#9;"rating"&#9;"visibility"&#9;"notes"&#9;"weight (kg)"&#9;"tags"&#10;</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:apply-templates select="/divelog/dives/dive | /divelog/dives/trip/dive"/>
  </xsl:template>

  <!-- One quoted cell and the separator after it; the last cell of a line ends it. -->
  <xsl:template name="cell">
    <xsl:param name="value"/>
    <xsl:param name="last" select="false()"/>
    <xsl:value-of select="concat('&quot;', $value, '&quot;')"/>
    <xsl:choose>
      <xsl:when test="$last">
        <xsl:text>&#10;</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:text>&#9;</xsl:text>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A text of the log as a cell. -->
  <xsl:template name="textCell">
    <xsl:param name="text"/>
    <xsl:param name="last" select="false()"/>
    <xsl:call-template name="cell">
      <xsl:with-param name="last" select="$last"/>
      <xsl:with-param name="value">
        <xsl:call-template name="csvText">
          <xsl:with-param name="text" select="$text"/>
        </xsl:call-template>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <!-- A depth, metres or feet. -->
  <xsl:template name="depthCell">
    <xsl:param name="value"/>
    <xsl:variable name="m">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$value"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="cell">
      <xsl:with-param name="value">
        <xsl:if test="$m != ''">
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($m div 0.3048, '#.##')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$m"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <!-- A temperature, Celsius or Fahrenheit. -->
  <xsl:template name="temperatureCell">
    <xsl:param name="value"/>
    <xsl:variable name="c">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$value"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="cell">
      <xsl:with-param name="value">
        <xsl:if test="string(number($c)) != 'NaN'">
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($c * 1.8 + 32, '0.0')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$c"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <!-- A pressure, bar or psi. -->
  <xsl:template name="pressureCell">
    <xsl:param name="value"/>
    <xsl:variable name="bar">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$value"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="cell">
      <xsl:with-param name="value">
        <xsl:if test="number($bar) &gt; 0">
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($bar * 14.5037738007, '#')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$bar"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="dive">
    <xsl:variable name="dc" select="divecomputer[1]"/>
    <xsl:variable name="cylinder" select="cylinder[1]"/>
    <xsl:variable name="site" select="/divelog/divesites/site[@uuid = current()/@divesiteid]"/>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@number"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@date"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@time"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@duration"/>
    </xsl:call-template>
    <xsl:call-template name="depthCell">
      <xsl:with-param name="value" select="$dc/depth/@max"/>
    </xsl:call-template>
    <xsl:call-template name="depthCell">
      <xsl:with-param name="value" select="$dc/depth/@mean"/>
    </xsl:call-template>
    <!-- The dive's own temperatures are written only where they differ from its computers'. -->
    <xsl:call-template name="temperatureCell">
      <xsl:with-param name="value" select="(divetemperature/@air | $dc/temperature/@air)[1]"/>
    </xsl:call-template>
    <xsl:call-template name="temperatureCell">
      <xsl:with-param name="value" select="(divetemperature/@water | $dc/temperature/@water)[1]"/>
    </xsl:call-template>
    <xsl:variable name="size">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$cylinder/@size"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="cell">
      <xsl:with-param name="value">
        <xsl:if test="number($size) &gt; 0">
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($size div 14.7 * 3000 * 0.035315, '#.#')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$size"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
    <xsl:choose>
      <xsl:when test="$cylinder/@start or $cylinder/@end">
        <xsl:call-template name="pressureCell">
          <xsl:with-param name="value" select="$cylinder/@start"/>
        </xsl:call-template>
        <xsl:call-template name="pressureCell">
          <xsl:with-param name="value" select="$cylinder/@end"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="pressureCell">
          <xsl:with-param name="value" select="$dc/sample[@pressure][1]/@pressure"/>
        </xsl:call-template>
        <xsl:call-template name="pressureCell">
          <xsl:with-param name="value" select="$dc/sample[@pressure][last()]/@pressure"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="$cylinder/@o2"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="$cylinder/@he"/>
    </xsl:call-template>
    <xsl:choose>
      <xsl:when test="location">
        <xsl:call-template name="textCell">
          <xsl:with-param name="text" select="location"/>
        </xsl:call-template>
        <xsl:call-template name="cell">
          <xsl:with-param name="value" select="location/@gps"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="textCell">
          <xsl:with-param name="text" select="$site/@name"/>
        </xsl:call-template>
        <xsl:call-template name="cell">
          <xsl:with-param name="value" select="$site/@gps"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:call-template name="textCell">
      <xsl:with-param name="text" select="divemaster"/>
    </xsl:call-template>
    <xsl:call-template name="textCell">
      <xsl:with-param name="text" select="buddy"/>
    </xsl:call-template>
    <xsl:call-template name="textCell">
      <xsl:with-param name="text" select="suit"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@rating"/>
    </xsl:call-template>
    <xsl:call-template name="cell">
      <xsl:with-param name="value" select="@visibility"/>
    </xsl:call-template>
    <xsl:call-template name="textCell">
      <xsl:with-param name="text" select="notes"/>
    </xsl:call-template>
    <xsl:variable name="weight">
      <xsl:call-template name="sum">
        <xsl:with-param name="values" select="weightsystem/@weight"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="cell">
      <xsl:with-param name="value">
        <xsl:if test="weightsystem">
          <xsl:choose>
            <xsl:when test="$imperial">
              <xsl:value-of select="format-number($weight div 0.453592, '#.##')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$weight"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:if>
      </xsl:with-param>
    </xsl:call-template>
    <xsl:call-template name="textCell">
      <xsl:with-param name="text" select="@tags"/>
      <xsl:with-param name="last" select="true()"/>
    </xsl:call-template>
  </xsl:template>

</xsl:stylesheet>
