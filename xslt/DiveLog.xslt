<?xml version="1.0" encoding="UTF-8"?>
<!-- Logbook export (root logbook): imperial units unless the units attribute of prefs says
     "Metric". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="metric" select="string((//prefs/@units)[1]) = 'Metric'"/>
  <xsl:key name="computer" match="Dive" use="concat(ComputerID, '|', Computer)"/>

  <xsl:template match="/">
    <divelog program="tolvenmark-import" version="2">
      <settings>
        <xsl:for-each select="//Dive[generate-id() = generate-id(key('computer', concat(ComputerID, '|', Computer))[1])]">
          <xsl:if test="normalize-space(concat(ComputerID, Computer)) != ''">
            <divecomputerid deviceid="{ComputerID}" serial="{ComputerID}" model="{Computer}"/>
          </xsl:if>
        </xsl:for-each>
      </settings>
      <dives>
        <xsl:apply-templates select="//Dive"/>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="depth">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$metric">
        <xsl:value-of select="$value"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="format-number($value * 0.3048, '0.##')"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> m</xsl:text>
  </xsl:template>

  <xsl:template name="temperature">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$metric">
        <xsl:value-of select="$value"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="format-number(($value - 32) * 5 div 9, '0.0')"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> C</xsl:text>
  </xsl:template>

  <xsl:template name="pressure">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$metric">
        <xsl:value-of select="$value"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="format-number($value div 14.5037738007, '#.##')"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> bar</xsl:text>
  </xsl:template>

  <xsl:template name="minutes">
    <xsl:param name="seconds"/>
    <xsl:value-of select="concat(floor($seconds div 60), ':', format-number($seconds mod 60, '00'), ' min')"/>
  </xsl:template>

  <xsl:template match="Dive">
    <!-- "06/24/2017 09:05": month/day/year, a blank and the time. -->
    <xsl:variable name="day" select="substring-before(normalize-space(DateTime), ' ')"/>
    <xsl:variable name="month" select="substring-before($day, '/')"/>
    <xsl:variable name="rest" select="substring-after($day, '/')"/>
    <dive number="{Number}">
      <xsl:if test="$day != ''">
        <xsl:attribute name="date">
          <xsl:value-of select="concat(substring-after($rest, '/'), '-', $month, '-', substring-before($rest, '/'))"/>
        </xsl:attribute>
        <xsl:attribute name="time">
          <xsl:value-of select="substring-after(normalize-space(DateTime), ' ')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="string(number(Duration)) != 'NaN'">
        <xsl:attribute name="duration">
          <xsl:call-template name="minutes">
            <xsl:with-param name="seconds" select="number(Duration)"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(concat(Location, Site)) != ''">
        <location>
          <xsl:for-each select="(Location | Site)[normalize-space(.) != '']">
            <xsl:if test="position() &gt; 1"> / </xsl:if>
            <xsl:value-of select="normalize-space(.)"/>
          </xsl:for-each>
        </location>
      </xsl:if>
      <notes>
        <xsl:value-of select="Notes"/>
        <xsl:if test="Weather != ''">
          <xsl:value-of select="concat('&#10;Weather: ', Weather)"/>
        </xsl:if>
        <xsl:if test="Visibility != ''">
          <xsl:value-of select="concat('&#10;Visibility: ', Visibility)"/>
        </xsl:if>
        <xsl:if test="normalize-space(Boat) != ''">
          <xsl:value-of select="concat('&#10;Boat: ', Boat)"/>
        </xsl:if>
      </notes>
      <cylinder>
        <xsl:if test="number(StartPSI) &gt; 0">
          <xsl:attribute name="start">
            <xsl:call-template name="pressure">
              <xsl:with-param name="value" select="StartPSI"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(EndPSI) &gt; 0">
          <xsl:attribute name="end">
            <xsl:call-template name="pressure">
              <xsl:with-param name="value" select="EndPSI"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(TankSize) &gt; 0">
          <xsl:choose>
            <xsl:when test="$metric">
              <xsl:attribute name="size">
                <xsl:value-of select="concat(TankSize, ' l')"/>
              </xsl:attribute>
            </xsl:when>
            <!-- Free gas in cubic feet at the working pressure; none without a working
                 pressure. -->
            <xsl:when test="number(WorkingPressure) &gt; 0">
              <xsl:attribute name="size">
                <xsl:value-of select="concat(format-number(TankSize * 14.7 div WorkingPressure div 0.035315, '#.##'), ' l')"/>
              </xsl:attribute>
            </xsl:when>
          </xsl:choose>
        </xsl:if>
        <xsl:if test="number(WorkingPressure) &gt; 0">
          <xsl:attribute name="workpressure">
            <xsl:call-template name="pressure">
              <xsl:with-param name="value" select="WorkingPressure"/>
            </xsl:call-template>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="Tank != ''">
          <xsl:attribute name="description">
            <xsl:value-of select="Tank"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(NitroxEnrichment) &gt; 0 and number(NitroxEnrichment) != 21">
          <xsl:attribute name="o2">
            <xsl:value-of select="concat(NitroxEnrichment, '%')"/>
          </xsl:attribute>
        </xsl:if>
      </cylinder>
      <xsl:if test="number(Weight) &gt; 0">
        <weightsystem description="unknown">
          <xsl:attribute name="weight">
            <xsl:choose>
              <xsl:when test="$metric">
                <xsl:value-of select="Weight"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="format-number(Weight * 0.453592, '#.##')"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> kg</xsl:text>
          </xsl:attribute>
        </weightsystem>
      </xsl:if>
      <xsl:if test="DiveBuddy != ''">
        <buddy>
          <xsl:value-of select="DiveBuddy"/>
        </buddy>
      </xsl:if>
      <xsl:if test="DiveMaster != ''">
        <divemaster>
          <xsl:value-of select="DiveMaster"/>
        </divemaster>
      </xsl:if>
      <divecomputer deviceid="{ComputerID}" model="{Computer}">
        <xsl:if test="SampleInterval != ''">
          <extradata key="Sample Interval" value="{SampleInterval}"/>
        </xsl:if>
        <xsl:if test="AltitudeMode != ''">
          <extradata key="Altitude Mode" value="{AltitudeMode}"/>
        </xsl:if>
        <xsl:if test="PersonalMode != ''">
          <extradata key="Personal Mode" value="{PersonalMode}"/>
        </xsl:if>
        <depth>
          <xsl:if test="string(number(MaxDepth)) != 'NaN'">
            <xsl:attribute name="max">
              <xsl:call-template name="depth">
                <xsl:with-param name="value" select="MaxDepth"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number(AvgDepth)) != 'NaN'">
            <xsl:attribute name="mean">
              <xsl:call-template name="depth">
                <xsl:with-param name="value" select="AvgDepth"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
        </depth>
        <temperature>
          <xsl:if test="string(number(AirTemp)) != 'NaN'">
            <xsl:attribute name="air">
              <xsl:call-template name="temperature">
                <xsl:with-param name="value" select="AirTemp"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number(WaterTempMD)) != 'NaN'">
            <xsl:attribute name="water">
              <xsl:call-template name="temperature">
                <xsl:with-param name="value" select="WaterTempMD"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
        </temperature>
        <xsl:variable name="interval" select="number(SampleInterval)"/>
        <xsl:for-each select=".//profile[string(number(@sample)) != 'NaN' and string($interval) != 'NaN']">
          <xsl:variable name="depth" select="(@depth | depth)[1]"/>
          <sample>
            <xsl:attribute name="time">
              <xsl:call-template name="minutes">
                <xsl:with-param name="seconds" select="@sample * $interval"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:if test="string(number($depth)) != 'NaN'">
              <xsl:attribute name="depth">
                <xsl:call-template name="depth">
                  <xsl:with-param name="value" select="$depth"/>
                </xsl:call-template>
              </xsl:attribute>
            </xsl:if>
          </sample>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>
</xsl:stylesheet>
