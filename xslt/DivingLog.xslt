<?xml version="1.0" encoding="UTF-8"?>
<!-- Diving Log exports: Divinglog/Logbook/Dive with a profile of P elements. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/Divinglog">
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:apply-templates select="Logbook/Dive"/>
      </dives>
    </divelog>
  </xsl:template>

  <!-- The text of an element or its Name attribute, whichever is there. -->
  <xsl:template name="name-of">
    <xsl:param name="node"/>
    <xsl:choose>
      <xsl:when test="normalize-space($node/@Name) != ''">
        <xsl:value-of select="normalize-space($node/@Name)"/>
      </xsl:when>
      <xsl:when test="normalize-space($node/Name) != ''">
        <xsl:value-of select="normalize-space($node/Name)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="normalize-space($node[not(*)])"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="element">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:if test="normalize-space($value) != ''">
      <xsl:element name="{$name}">
        <xsl:value-of select="$value"/>
      </xsl:element>
    </xsl:if>
  </xsl:template>

  <xsl:template match="Dive">
    <xsl:variable name="depth" select="number(Depth)"/>
    <xsl:variable name="deepest">
      <xsl:for-each select="Profile/P/Depth[string(number(.)) != 'NaN']">
        <xsl:sort select="number(.)" data-type="number" order="descending"/>
        <xsl:if test="position() = 1">
          <xsl:value-of select="number(.)"/>
        </xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <!-- The profile does not say its unit: one that goes far deeper than the dive is in feet. -->
    <xsl:variable name="imperial" select="string($depth) != 'NaN' and $deepest != '' and number($deepest) &gt; 2 * $depth + 1"/>
    <xsl:variable name="minutes" select="number(translate(normalize-space(Divetime), ',', '.'))"/>
    <dive>
      <xsl:if test="normalize-space(Number) != ''">
        <xsl:attribute name="number">
          <xsl:value-of select="normalize-space(Number)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(Rating) &gt; 0">
        <xsl:attribute name="rating">
          <xsl:value-of select="number(Rating)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(Divedate) != ''">
        <xsl:attribute name="date">
          <xsl:value-of select="normalize-space(Divedate)"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="normalize-space(Entrytime) != ''">
        <xsl:attribute name="time">
          <xsl:value-of select="normalize-space(Entrytime)"/>
        </xsl:attribute>
      </xsl:if>
      <!-- Minutes with a decimal fraction: 45.50 is 45 minutes 30 seconds. -->
      <xsl:if test="$minutes &gt; 0">
        <xsl:attribute name="duration">
          <xsl:call-template name="sec2time">
            <xsl:with-param name="timeSec" select="round($minutes * 60)"/>
          </xsl:call-template>
          <xsl:text> min</xsl:text>
        </xsl:attribute>
      </xsl:if>
      <xsl:variable name="lat" select="number(Place/Lat)"/>
      <xsl:variable name="lon" select="number(Place/Lon)"/>
      <xsl:if test="string($lat) != 'NaN' and string($lon) != 'NaN' and ($lat != 0 or $lon != 0)">
        <xsl:attribute name="gps">
          <xsl:value-of select="concat($lat, ' ', $lon)"/>
        </xsl:attribute>
      </xsl:if>

      <xsl:variable name="country">
        <xsl:call-template name="name-of">
          <xsl:with-param name="node" select="Country"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="city">
        <xsl:call-template name="name-of">
          <xsl:with-param name="node" select="City"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="place">
        <xsl:call-template name="name-of">
          <xsl:with-param name="node" select="Place"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="concat($country, $city, $place) != ''">
        <location>
          <xsl:value-of select="$country"/>
          <xsl:if test="$country != '' and concat($city, $place) != ''"> / </xsl:if>
          <xsl:value-of select="$city"/>
          <xsl:if test="$city != '' and $place != ''"> / </xsl:if>
          <xsl:value-of select="$place"/>
        </location>
      </xsl:if>
      <xsl:call-template name="element">
        <xsl:with-param name="name" select="'buddy'"/>
        <xsl:with-param name="value" select="normalize-space(Buddy/@Names)"/>
      </xsl:call-template>
      <xsl:call-template name="element">
        <xsl:with-param name="name" select="'divemaster'"/>
        <xsl:with-param name="value" select="normalize-space(Divemaster)"/>
      </xsl:call-template>
      <xsl:call-template name="element">
        <xsl:with-param name="name" select="'suit'"/>
        <xsl:with-param name="value" select="normalize-space(Divesuit)"/>
      </xsl:call-template>
      <xsl:call-template name="element">
        <xsl:with-param name="name" select="'notes'"/>
        <xsl:with-param name="value" select="Comments"/>
      </xsl:call-template>
      <xsl:if test="number(Weight) &gt; 0">
        <weightsystem description="unknown" weight="{concat(number(Weight), ' kg')}"/>
      </xsl:if>

      <cylinder>
        <xsl:if test="normalize-space(Tanktype) != ''">
          <xsl:attribute name="description">
            <xsl:value-of select="normalize-space(Tanktype)"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(Tanksize) &gt; 0">
          <xsl:attribute name="size">
            <xsl:choose>
              <xsl:when test="normalize-space(DblTank) = 'False'">
                <xsl:value-of select="concat(number(Tanksize), ' l')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="concat(number(Tanksize) * 2, ' l')"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(PresS) &gt; 0">
          <xsl:attribute name="start">
            <xsl:value-of select="concat(number(PresS), ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(PresE) &gt; 0">
          <xsl:attribute name="end">
            <xsl:value-of select="concat(number(PresE), ' bar')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:variable name="o2">
          <xsl:choose>
            <xsl:when test="number(O2) &gt; 0">
              <xsl:value-of select="number(O2)"/>
            </xsl:when>
            <xsl:when test="contains(Gas, 'O2=')">
              <xsl:variable name="after" select="substring-after(Gas, 'O2=')"/>
              <xsl:value-of select="number(substring-before(concat(translate($after, ',;%', '   '), ' '), ' '))"/>
            </xsl:when>
          </xsl:choose>
        </xsl:variable>
        <xsl:if test="number($o2) &gt; 0">
          <xsl:attribute name="o2">
            <xsl:value-of select="concat($o2, '%')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="number(He) &gt; 0">
          <xsl:attribute name="he">
            <xsl:value-of select="concat(number(He), '%')"/>
          </xsl:attribute>
        </xsl:if>
      </cylinder>

      <divecomputer>
        <xsl:if test="string($depth) != 'NaN' or string(number(DepthAvg)) != 'NaN'">
          <depth>
            <xsl:if test="string($depth) != 'NaN'">
              <xsl:attribute name="max">
                <xsl:value-of select="concat($depth, ' m')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string(number(DepthAvg)) != 'NaN'">
              <xsl:attribute name="mean">
                <xsl:value-of select="concat(number(DepthAvg), ' m')"/>
              </xsl:attribute>
            </xsl:if>
          </depth>
        </xsl:if>
        <xsl:if test="string(number(Airtemp)) != 'NaN' or string(number(Watertemp)) != 'NaN'">
          <temperature>
            <xsl:if test="string(number(Airtemp)) != 'NaN'">
              <xsl:attribute name="air">
                <xsl:value-of select="concat(number(Airtemp), ' C')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string(number(Watertemp)) != 'NaN'">
              <xsl:attribute name="water">
                <xsl:value-of select="concat(number(Watertemp), ' C')"/>
              </xsl:attribute>
            </xsl:if>
          </temperature>
        </xsl:if>
        <xsl:for-each select="Profile/P[string(number(@Time)) != 'NaN']">
          <sample>
            <xsl:attribute name="time">
              <xsl:call-template name="sec2time">
                <xsl:with-param name="timeSec" select="number(@Time)"/>
              </xsl:call-template>
              <xsl:text> min</xsl:text>
            </xsl:attribute>
            <xsl:if test="string(number(Depth)) != 'NaN'">
              <xsl:attribute name="depth">
                <xsl:choose>
                  <xsl:when test="$imperial">
                    <xsl:value-of select="concat(format-number(number(Depth) div 3.2808, '##.#'), ' m')"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="concat(number(Depth), ' m')"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
            </xsl:if>
            <xsl:variable name="temp" select="number(Temp)"/>
            <xsl:if test="string($temp) != 'NaN'">
              <xsl:attribute name="temp">
                <xsl:choose>
                  <xsl:when test="$temp &gt; 32">
                    <xsl:value-of select="concat(format-number(($temp - 32) * 5 div 9, '0.0'), ' C')"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="concat($temp, ' C')"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
            </xsl:if>
            <xsl:variable name="press" select="number(Press1)"/>
            <xsl:if test="$press &gt; 0">
              <xsl:attribute name="pressure">
                <xsl:choose>
                  <xsl:when test="$imperial">
                    <xsl:value-of select="concat(format-number($press div 14.5037738007, '#.##'), ' bar')"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="concat($press, ' bar')"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
            </xsl:if>
          </sample>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>

</xsl:stylesheet>
